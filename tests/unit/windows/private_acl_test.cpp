// Windows: the DACLs ztv gives the configuration file, the state folders and
// the records in them, read back from the file system. Only the current
// user may be let in, and nothing inherited from the folders above may let
// anyone else in. (Wine keeps and returns a DACL but does not enforce it,
// so what is checked here is the DACL itself.)

#include <windows.h>
#include <aclapi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers/platform/platform.h"
#include "helpers/platform/platform_private_folder.h"
#include "helpers/platform/windows/wide.h"

namespace {

using helpers::windows::LongPath;

// A DACL as a list of entries: allowed or not, for whom, what, inherited how.
struct Entry {
  bool allowed;
  bool user;    // the current user
  bool system;  // the operating system itself
  ACCESS_MASK mask;
  BYTE flags;
};
struct Access {
  bool isProtected = false;
  bool ownerIsUser = false;
  std::vector<Entry> entries;
};

Access Describe(PSECURITY_DESCRIPTOR descriptor) {
  Access out;
  auto user = helpers::windows::CurrentUserSid();
  EXPECT_TRUE(user.has_value());
  if (!user) return out;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(descriptor, &control, &revision);
  out.isProtected = (control & SE_DACL_PROTECTED) != 0;
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  out.ownerIsUser = ::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) && owner && ::EqualSid(owner, user->data());
  PACL dacl = nullptr;
  BOOL present = FALSE;
  ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  for (DWORD i = 0; present && dacl && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) continue;
    auto* header = static_cast<ACE_HEADER*>(ace);
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    PSID sid = &allowed->SidStart;
    out.entries.push_back({header->AceType == ACCESS_ALLOWED_ACE_TYPE, ::EqualSid(sid, user->data()) != 0,
                           ::IsWellKnownSid(sid, WinLocalSystemSid) != 0, allowed->Mask, header->AceFlags});
  }
  return out;
}

// The DACL a file or folder has now, as the file system reports it.
Access AccessOf(const std::string& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD rc = ::GetNamedSecurityInfoW(LongPath(path).c_str(), SE_FILE_OBJECT,
                                           DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION, nullptr, nullptr,
                                           nullptr, nullptr, &descriptor);
  EXPECT_EQ(rc, static_cast<DWORD>(ERROR_SUCCESS)) << path;
  if (rc != ERROR_SUCCESS) return {};
  Access access = Describe(descriptor);
  ::LocalFree(descriptor);
  return access;
}

TEST(OwnerOnlySecurity, OneEntryForTheUserAndNothingInherited) {
  for (bool inherit : {false, true}) {
    auto built = helpers::windows::OwnerOnlySecurity(inherit);
    ASSERT_TRUE(built.has_value()) << built.error().message();
    ASSERT_TRUE(::IsValidSecurityDescriptor(built->data()));
    const Access access = Describe(built->data());
    EXPECT_TRUE(access.isProtected) << "the entries of the folders above would be inherited";
    EXPECT_TRUE(access.ownerIsUser);
    ASSERT_EQ(access.entries.size(), 1u);
    EXPECT_TRUE(access.entries[0].allowed);
    EXPECT_TRUE(access.entries[0].user);
    EXPECT_EQ(access.entries[0].mask, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS));
    // Folders hand it down to the files and folders made in them.
    const BYTE handedDown = inherit ? (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : 0;
    EXPECT_EQ(access.entries[0].flags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE), handedDown) << inherit;
  }
}

// What the file system holds lets no one in but the user (and the system
// itself, which Wine always lists).
void ExpectNoOneElse(const std::string& path) {
  const Access access = AccessOf(path);
  EXPECT_FALSE(access.entries.empty()) << path;
  bool userIn = false;
  for (const Entry& entry : access.entries) {
    if (!entry.allowed) continue;
    EXPECT_TRUE(entry.user || entry.system) << path << ": someone else is let in";
    userIn = userIn || entry.user;
  }
  EXPECT_TRUE(userIn) << path;
}

class PrivateAcl : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = helpers::MakePrivateTempFolder("ztv-acl-");
    ASSERT_TRUE(made.has_value()) << made.error().message();
    dir_ = *made;
  }
  void TearDown() override {
    if (!dir_.empty()) ::system(("rmdir /s /q \"" + dir_ + "\" >nul 2>nul").c_str());
  }
  std::string dir_;
};

TEST_F(PrivateAcl, ConfigurationStateFoldersAndRecordsAreMadePrivate) {
  ExpectNoOneElse(dir_);
  const std::string config = dir_ + "\\.ztv_config";
  ASSERT_TRUE(helpers::WriteFileAtomic(config, "{\"key\":\"k1\"}").has_value());
  ExpectNoOneElse(config);
  // Written again over the first one, which a reader holds open: the new
  // file takes its place and is as private.
  HANDLE reader = ::CreateFileW(LongPath(config).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  auto again = helpers::WriteFileAtomic(config, "{\"key\":\"k2\"}");
  ::CloseHandle(reader);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  ExpectNoOneElse(config);
  auto read = helpers::ReadRegularFile(config, 1024);
  ASSERT_TRUE(read.has_value() && read->has_value());
  EXPECT_EQ(**read, "{\"key\":\"k2\"}");

  auto folder = helpers::PrivateFolder::Open(dir_ + "\\state", {"ztv", "uploads"});
  ASSERT_TRUE(folder.has_value()) << folder.error().message();
  EXPECT_EQ(folder->path(), dir_ + "\\state\\ztv\\uploads");
  ExpectNoOneElse(dir_ + "\\state\\ztv");
  ExpectNoOneElse(folder->path());
  auto written = folder->Write("record.json", "one");
  ASSERT_TRUE(written.has_value()) << written.error().message();
  ExpectNoOneElse(folder->path() + "\\record.json");
}

TEST_F(PrivateAcl, RecordHeldOpenByAnotherReaderIsReplaced) {
  auto folder = helpers::PrivateFolder::Open(dir_, {"ztv", "uploads"});
  ASSERT_TRUE(folder.has_value()) << folder.error().message();
  auto first = folder->Write("record.json", "first");
  ASSERT_TRUE(first.has_value()) << first.error().message();
  // Another run reading the record, sharing as every reader of ztv's does.
  HANDLE reader = ::CreateFileW(LongPath(folder->path() + "\\record.json").c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  auto written = folder->Write("record.json", "second");
  ::CloseHandle(reader);
  ASSERT_TRUE(written.has_value()) << written.error().message();
  EXPECT_EQ(folder->Read("record.json", 1024).value_or(""), "second");
}

}  // namespace
