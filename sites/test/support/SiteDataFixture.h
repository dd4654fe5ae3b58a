// Site data files written by python3's struct module from the field table,
// and a storage root per test.
#pragma once

#include <string>

#include "FileUtilities.h"
#include "StoragePath.h"
#include "TestSupport.h"

namespace sitetest {

// Writes one site data file. fields is a python dict literal of the fields to
// set; the rest take the defaults below. files is a list of
// (name, length, modified, flags, fingerprints, count, records) tuples.
inline void WriteSiteData(const std::string& path, const std::string& fields) {
  testsupport::RunPython(R"(
import struct, sys
def rec(t):
    b = t.encode('latin-1') + b'\0'
    return b'[' + struct.pack('>I', len(b)) + b']' + b
f = dict(magic='>CorvaneClient Site Data File', version='>Version 1.0.8', type='>Remedon Remote Site',
         url='', order=0, sender='', start=1, last=0, sched=0, option=0, user=86400, pub=86400, ver=0,
         proc=0, count=0, ok=1, carried=0, fails=0, repeat=0, files=[], tag='>LastCountedtag', counted=0,
         end=True, cut=None)
f.update()" + fields + R"()
out = rec(f['magic']) + rec(f['version']) + rec(f['type']) + rec(f['url']) + struct.pack('>I', f['order'])
out += rec(f['sender']) + struct.pack('>III', f['start'], f['last'], f['sched'])
out += struct.pack('>IIII', f['option'], f['user'], f['pub'], f['ver'])
out += struct.pack('<q', f['proc']) + struct.pack('>I', f['count']) + bytes([f['ok'], f['carried']])
out += struct.pack('>II', f['fails'], f['repeat'])
out += struct.pack('>I', len(f['files']))
for name, length, modified, flags, fingerprints, records in f['files']:
    out += rec(name) + struct.pack('>III', length, modified, flags)
    if flags & 2:
        out += struct.pack('>I', len(fingerprints))
        for fp in fingerprints: out += struct.pack('>IIII', *fp)
    else:
        out += struct.pack('>I', len(records)) + b''.join(records)
if f['tag'] is not None:
    out += rec(f['tag'])
    if f['tag'] == '>LastCountedtag': out += struct.pack('>I', f['counted'])
if f['end']: out += rec('>End')
if f['cut'] is not None: out = out[:f['cut']]
open(sys.argv[1] if len(sys.argv) > 1 else ')" + path + R"(', 'wb').write(out)
)");
}

// A fresh storage root whose data folder exists and is registered.
class Storage {
public:
  Storage() {
    StoragePath::ReleaseLocations();
    StoragePath::SetStorageLocation(FileLocation(m_root.Path().c_str()));
    StoragePath::GetDataLocation();
  }
  ~Storage() { StoragePath::ReleaseLocations(); }
  std::string Data() const { return m_root.Path() + "/__KLDData"; }
  std::string SiteFolder(const std::string& name) const { return Data() + "/" + name; }
  // Makes the site folder and its local folder.
  std::string MakeSite(const std::string& name) const {
    testsupport::RunCommand("mkdir -p '" + SiteFolder(name) + "/__Local'");
    return SiteFolder(name) + "/__Local/SiteData";
  }
  const testsupport::TempDir& Root() const { return m_root; }

private:
  testsupport::TempDir m_root;
};

// A content site "name" of the URL whose data file lists one content file,
// "one", with one message record (id 21) to restore, and no masthead copy:
// Load throws after the message entered the advice list. The content
// file's path.
inline std::string WriteSiteWithOneRestoredMessage(const Storage& storage, const std::string& name,
                                                    const std::string& url) {
  const std::string data = storage.MakeSite(name);
  const std::string content = storage.SiteFolder(name) + "/one";
  testsupport::WriteFile(content, "subject: a\r\nx-remedon-id: 21\r\n\r\nbody\r\n");
  WriteSiteData(data, "url='" + url + "', files=[('one', __import__('os').path.getsize('" + content +
                          "'), int(__import__('os').path.getmtime('" + content +
                          "')), 0, [], [struct.pack('>IIIII', 0x20, 0, 21, 0, 5) + bytes(60)])]");
  return content;
}

}  // namespace sitetest
