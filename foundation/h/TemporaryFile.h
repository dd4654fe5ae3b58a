// TemporaryFileLocation: a temporary file that deletes itself when the last
// copy that refers to it goes away.
//
// Construction creates a new, empty file under a fresh name "tmp" + 8 random
// capital letters, exclusively: the open fails rather than reuse or follow
// anything already at that name (a file, a planted link), and a name taken
// meanwhile is simply drawn again. Copies share one count (not locked: the
// copies belong to one thread at a time); the file is removed when the last
// copy is destroyed or assigned another file. A removal that fails is
// dropped, leaving the file behind.
#pragma once

#include "FileLocation.h"
#include "ReferenceCounterPL.h"

class TemporaryFileLocation : public ReferenceCounterPL {
public:
  // In the storage layout's temporary folder.
  TemporaryFileLocation();
  // In the given folder.
  explicit TemporaryFileLocation(const FileLocation& folder);
  TemporaryFileLocation(const TemporaryFileLocation& other);
  // Deletes this object's file first when it is its last holder.
  TemporaryFileLocation& operator=(const TemporaryFileLocation& other);
  ~TemporaryFileLocation() override;

  // Lets go of the file held now (deleting it when this is its last holder),
  // then creates a new empty file in the folder with a count of its own.
  void Create(const FileLocation& folder);
  // Removes the file; never throws.
  void Delete();

  const FileLocation& Location() const { return m_location; }
  operator const FileLocation&() const { return m_location; }

  // The names drawn for one file before the creation gives up with
  // FileExistsError: enough that only a folder whose names are nearly all
  // taken runs out.
  static constexpr int cNameDraws = 1000;
  // Where names are drawn: FileUtilitiesPL::GetTemporaryFileLocation. The
  // agent never changes it; tests replay a name taken between the draw and
  // the creation. Not locked: set it while no file is being created.
  using NameDraw = FileLocation (*)(const FileLocation& folder);
  static NameDraw s_nameDraw;

private:
  void CreateIn(const FileLocation& folder);

  FileLocation m_location;
};
