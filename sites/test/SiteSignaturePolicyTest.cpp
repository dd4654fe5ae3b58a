/*
 * Checks which signers are accepted for a site masthead and for a site file list. Most tests write
 * a message with certtest::SignFile, read it back under a signature policy and compare the outcome
 * with a verdict string such as "accepted" or "NoAuthorizedSignature". A file list is judged
 * against its masthead: the masthead is read first to fill a SignatureSet, SetKeys hands that set
 * to the list policy, and then the list is read. Chain files joined from several certificates have
 * to be made before a row that names them is signed. The last test reads an unsigned list and
 * looks at its header values alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "CertificateTestPKI.h"
#include "Masthead.h"
#include "MessageMaker.h"
#include "STDFileList.h"
#include "SignedTestFiles.h"
#include "SiteSignaturePolicies.h"

using certtest::PKI;

namespace {

const char* const kActionGather = "http://RELAY.example.test:52311/cgi-bin/actionsite";

// An empty argument leaves its header line in place with an empty value, so the empty-organization
// row tests an empty organization and not a missing header. The body is one part without headers,
// closed by the boundary B.
std::string MastheadText(const std::string& gatherURL, const std::string& siteName, const std::string& organization) {
  return "x-remedon-site-gather-url: " + gatherURL + "\r\nx-remedon-site-name: " + siteName + "\r\norganization: " + organization +
         "\r\n"
         "content-type: multipart/related; type=\"application/x-remedon-site-masthead\"; boundary=\"B\"\r\n"
         "\r\n--B\r\n\r\nbody\r\n--B--\r\n";
}

// A masthead signed by SIGNER with the chain files, read under the kinds.
std::string MastheadVerdict(const std::string& name, const std::string& text, const std::string& signer, const std::string& chain,
                            MastheadTypeSet types, SignatureSet* set = nullptr) {
  std::string path = certtest::SignFile(name, text, signer, chain);
  SignatureSet local;
  // A caller that passes a set keeps the signatures read from the masthead, as FileListVerdict
  // does to feed SetKeys. Without one they go into a local set that ends with this call.
  SignatureSet& target = set ? *set : local;
  return certtest::Verdict([&] {
    MastheadHeaderSet headers;
    GuardReceiverBase guard;
    MastheadHeaderSetMaker maker(guard);
    MastheadSignaturePolicy policy;
    // The maker and the policy get the same header set, so the signer can be held against the
    // values in the text. That is how the wrong-site-name row is refused although contentowner
    // signed it.
    ReadMasthead(FileLocation(path.c_str()), maker(headers, 2), MessageReceiver::ignore(), target, policy(headers, types));
  });
}

struct KindRow {
  const char* name;
  std::string text;
  const char* signer;
  const char* chain;
  // A mask of the kinds under which the masthead passes; 0 means it is refused under each of the
  // four.
  MastheadTypeSet accepted;
};

TEST(MastheadSignaturePolicy, EachKindUnderItsOwnBit) {
  // The first five rows are good mastheads. Action and evaluation mastheads each pass under both
  // action bits, and a Lumeth masthead passes when signed by the owner or by an operator below it.
  // The last five are refused under each bit: an operator may not sign an action masthead, and the
  // others have a registrar without the colon, an empty organization, a site name other than the
  // signer's, or a gather address without scheme and host.
  const KindRow rows[] = {
      {"content", MastheadText("http://content.example.test/site", "Content Site", "Content Org"), "contentowner", "contentreg.pem",
       cContentMasthead},
      {"action", MastheadText(kActionGather, "actionsite", "Action Org"), "actionowner", "actionreg.pem", cActionMasthead | cEvaluationActionMasthead},
      {"evaluation", MastheadText("http://relay.example.test:52311/cgi-bin/evalsite", "evalsite", "Action Org"), "evalowner", "evalreg.pem",
       cActionMasthead | cEvaluationActionMasthead},
      {"lumeth", MastheadText("http://lumeth.example.test/l", "Lumeth Site", "Lumeth Org"), "lumethowner", "lumethreg.pem", cLumethMasthead},
      {"lumeth-operator", MastheadText("http://lumeth.example.test/l", "Lumeth Site", "Lumeth Org"), "lumethop",
       "lumethchain.pem", cLumethMasthead},
      {"action-operator", MastheadText(kActionGather, "actionsite", "Action Org"), "operator1", "actionchain.pem", 0},
      {"no-colon", MastheadText(kActionGather, "actionsite", "Action Org"), "nocolonowner", "nocolonreg.pem", 0},
      {"empty-organization", MastheadText("http://content.example.test/site", "Content Site", ""), "noorgowner", "contentreg.pem", 0},
      {"wrong-site-name", MastheadText("http://content.example.test/site", "Other Site", "Content Org"), "contentowner", "contentreg.pem", 0},
      {"relative-gather-url", MastheadText("cgi-bin/actionsite", "actionsite", "Action Org"), "actionowner", "actionreg.pem", 0},
  };
  // An operator's certificate hangs below an owner's, so its chain file holds both the registrar
  // and the owner. The test stops here if the files cannot be made, since the operator rows would
  // otherwise fail for the wrong reason.
  ASSERT_EQ(certtest::InPKI("cat lumethreg.pem lumethowner.pem > lumethchain.pem && cat actionreg.pem actionowner.pem > actionchain.pem").status, 0);
  for (const KindRow& row : rows) {
    // One kind at a time, so that a masthead passing under the wrong kind shows up. The action
    // row, for example, is accepted under cActionMasthead and cEvaluationActionMasthead and
    // refused under the other two.
    for (MastheadTypeSet bit : {cContentMasthead, cActionMasthead, cEvaluationActionMasthead, cLumethMasthead}) {
      std::string expected = (row.accepted & bit) ? "accepted" : "NoAuthorizedSignature";
      EXPECT_EQ(MastheadVerdict(row.name, row.text, row.signer, row.chain, bit), expected) << row.name << " under bit " << bit;
    }
  }
}

// Asks the policies about registrar certificates directly, without a signed file, so a failure
// here points to the name rule and not to the reading of a masthead.
TEST(MastheadSignaturePolicy, RegistrarNames) {
  AutoX509 action = PKI::The().Certificate("actionreg");
  AutoX509 noColon = PKI::The().Certificate("nocolonreg");
  AutoX509 lumeth = PKI::The().Certificate("lumethreg");
  AutoX509 root = PKI::The().Certificate("root");
  ActionMastheadSignaturePolicy actionPolicy;
  LumethMastheadSignaturePolicy lumethPolicy;
  EXPECT_TRUE(actionPolicy.SiteRegistrarIsAuthorized(action));
  EXPECT_FALSE(actionPolicy.SiteRegistrarIsAuthorized(noColon));
  EXPECT_FALSE(actionPolicy.SiteRegistrarIsAuthorized(root));  // "Test Root" is shorter than the name
  EXPECT_TRUE(lumethPolicy.SiteRegistrarIsAuthorized(lumeth));
  EXPECT_FALSE(lumethPolicy.SiteRegistrarIsAuthorized(action));
}

// The head of a list message without entries.
const std::string cListHead = "content-type: multipart/x-directory2; boundary=B\r\n";

// The masthead's set for the action site, and a file list signed by SIGNER.
std::string FileListVerdict(const std::string& name, const std::string& signer, const std::string& chain, FileListSignaturePolicy policy) {
  SignatureSet masthead;
  // ASSERT_EQ cannot be used in a function that returns a value. If the masthead is refused, the
  // failure is recorded and the list is still read.
  EXPECT_EQ(MastheadVerdict("fl-masthead", MastheadText(kActionGather, "actionsite", "Action Org"), "actionowner", "actionreg.pem",
                            cActionMasthead, &masthead),
            "accepted");
  std::string path = certtest::SignFile(name, cListHead + "version: 7\r\nunique-id: 9\r\n\r\n--B--\r\n", signer, chain);
  return certtest::Verdict([&] {
    policy.SetKeys(masthead);
    STDFileList list;
    ReadSTDFileList(FileLocation(path.c_str()), 0, list, policy);
    // Thrown inside the lambda so that a list which passes the policy but was read with wrong
    // header values cannot count as accepted.
    if (list.Version() != 7 || list.UniqueID() != 9) throw std::runtime_error("header values");
  });
}

// The list's signer need not be the masthead's own certificate: the reissued owner passes, while
// another owner under the same registrar does not. Operators pass through their owner, so otherop,
// whose chain runs through otherowner, is refused.
TEST(FileListSignaturePolicy, SignersSimilarToTheMastheads) {
  ASSERT_EQ(certtest::InPKI("cat actionreg.pem actionowner.pem > actionchain.pem && cat actionreg.pem reissued.pem > reissuedchain.pem && "
                            "cat actionreg.pem otherowner.pem > otherchain.pem")
                .status,
            0);
  // The three policies differ in how they treat operator1: plain accepts it, operatorRule refuses
  // it, and operatorSerial, given 0x21, accepts it again.
  FileListSignaturePolicy plain(false, 0, false, false, NullOr<std::string>());
  FileListSignaturePolicy operatorRule(true, 0, false, false, NullOr<std::string>());
  FileListSignaturePolicy operatorSerial(true, 0x21, true, false, NullOr<std::string>());
  struct Row {
    const char* name;
    const char* signer;
    const char* chain;
    FileListSignaturePolicy* policy;
    const char* verdict;
  } rows[] = {
      {"owner", "actionowner", "actionreg.pem", &plain, "accepted"},
      {"reissued-owner", "reissued", "actionreg.pem", &plain, "accepted"},
      {"other-owner", "otherowner", "actionreg.pem", &plain, "NoAuthorizedSignature"},
      {"operator-without-rule", "operator1", "actionchain.pem", &plain, "accepted"},
      {"operator-type", "operator1", "actionchain.pem", &operatorRule, "NoAuthorizedSignature"},
      {"operator-allowed-serial", "operator1", "actionchain.pem", &operatorSerial, "accepted"},
      {"no-type", "notype", "actionchain.pem", &operatorRule, "accepted"},
      {"administrator", "administrator", "actionchain.pem", &operatorRule, "accepted"},
      {"other-site-operator", "otherop", "otherchain.pem", &plain, "NoAuthorizedSignature"},
      {"expired-operator", "expiredop", "actionchain.pem", &plain, "accepted"},
  };
  // The policy is passed by value, so SetKeys works on a copy and the keys of one row do not carry
  // over to the next.
  for (const Row& row : rows) EXPECT_EQ(FileListVerdict(row.name, row.signer, row.chain, *row.policy), row.verdict) << row.name;
}

TEST(FileListSignaturePolicy, ValidFileList) {
  std::string masthead = certtest::SignFile("vfl-masthead", MastheadText(kActionGather, "actionsite", "Action Org"), "actionowner", "actionreg.pem");
  std::string list = certtest::SignFile("vfl-list", cListHead + "version: 3\r\n\r\n--B--\r\n", "actionowner", "actionreg.pem");
  std::string otherList = certtest::SignFile("vfl-other", cListHead + "version: 3\r\n\r\n--B--\r\n", "otherowner", "actionreg.pem");
  std::string lumeth = certtest::SignFile("vfl-lumeth", MastheadText("http://lumeth.example.test/l", "Lumeth Site", "Lumeth Org"),
                                          "lumethowner", "lumethreg.pem");
  std::string lumethList = certtest::SignFile("vfl-lumeth-list", cListHead + "version: 3\r\n\r\n--B--\r\n", "lumethowner", "lumethreg.pem");
  EXPECT_TRUE(ValidFileList(FileLocation(masthead.c_str()), FileLocation(list.c_str())));
  EXPECT_FALSE(ValidFileList(FileLocation(masthead.c_str()), FileLocation(otherList.c_str())));
  // Both files are signed by the same Lumeth owner, yet the pair is refused: matching signers are
  // not enough when the masthead is a Lumeth one.
  EXPECT_FALSE(ValidFileList(FileLocation(lumeth.c_str()), FileLocation(lumethList.c_str())));
  // A file list in the masthead's place has to give false, not an exception.
  EXPECT_FALSE(ValidFileList(FileLocation(list.c_str()), FileLocation(list.c_str())));
}

TEST(FileListHeaderSet, AppliedToTheList) {
  std::string path = PKI::The().Path("headers.txt");
  testsupport::WriteFile(path, cListHead + "version: 12\r\nfullsiteurlsize: 400\r\nsitediffbaseurl: http://s/diff\r\nsitedifflist: 0110\r\nunique-id: 5\r\n\r\n--B--\r\n");
  STDFileList list;
  // The file is version 12 and the caller has 10, so position 12 - 10 - 1 = 1 of "0110" decides.
  // It is "1", so a difference is offered at the base address with 10 appended.
  ReadSTDFileList(FileLocation(path.c_str()), 10, list);
  EXPECT_TRUE(list.FullSiteURL().TextWithFragment().Empty());
  EXPECT_EQ(list.FullSiteSize(), 400u);
  EXPECT_EQ(list.Version(), 12u);
  EXPECT_EQ(list.UniqueID(), 5u);
  EXPECT_TRUE(list.Changed());
  EXPECT_EQ(std::string(list.DiffURL().TextWithFragment().Chars(), list.DiffURL().TextWithFragment().Length()), "http://s/diff10");
  // The same list object is read into again, so this also shows that the difference address of the
  // first read does not survive.
  ReadSTDFileList(FileLocation(path.c_str()), 11, list);  // position 0 of the list is "0"
  EXPECT_TRUE(list.DiffURL().TextWithFragment().Empty());
}

}  // namespace
