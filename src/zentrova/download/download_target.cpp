// The target of one download: a temporary file placed at the end, or a
// special file written in place.
#include "zentrova/download/download_target.h"

#include "helpers/pathclean.h"
#include "helpers/platform/platform.h"
#include "helpers/platform/platform_files.h"

namespace zentrova {

using helpers::Fail;
using helpers::PathKind;
using helpers::Result;

namespace {

// Inode numbers are unique only within one device, so device and inode are compared together.
bool SameFile(const helpers::PathInfo& a, const helpers::PathInfo& b) {
  return a.kind == b.kind && a.device == b.device && a.inode == b.inode;
}

}  // namespace

Result<std::unique_ptr<DownloadTarget>> DownloadTarget::Open(const std::string& path, bool mayReplace,
                                                             std::shared_ptr<const helpers::FolderHandle> folderOfPath) {
  auto here = helpers::LinkInfo(path);
  if (!here) return std::unexpected(here.error());
  if (!mayReplace && here->kind != PathKind::Missing) return helpers::Skip(alreadyExistsText(path));
  // Nothing there leads nowhere: a second look is spared.
  auto leadsTo = here->kind == PathKind::Missing ? here : helpers::TargetInfo(path);
  if (!leadsTo) return std::unexpected(leadsTo.error());

  std::unique_ptr<DownloadTarget> target(new DownloadTarget(path, mayReplace));
  switch (leadsTo->kind) {
    case PathKind::Directory:
      return Fail("open " + path + ": is a directory");
    case PathKind::Special: {
      auto opened = helpers::OpenInPlace(path);
      if (!opened) return std::unexpected(opened.error());
      target->inPlace_ = std::move(*opened);
      return target;
    }
    default:
      break;
  }

  std::string placeAt = path;
  if (here->kind == PathKind::Link) {
    auto resolved = helpers::ResolveLinks(path);
    if (!resolved) return std::unexpected(resolved.error());
    auto end = helpers::LinkInfo(*resolved);
    if (!end) return std::unexpected(end.error());
    // The links must end where the system's own lookup went: not so when
    // one changed meanwhile, or when it names a file that no longer has a
    // name (a descriptor's link to a deleted file).
    if (!SameFile(*end, *leadsTo)) {
      return Fail("open " + path + ": the link does not lead to a file that can be replaced");
    }
    placeAt = std::move(*resolved);
  }
  if (folderOfPath && here->kind != PathKind::Link) {
    auto temp = TempFile::CreateIn(std::move(folderOfPath), helpers::PathBase(path), path, mayReplace);
    if (!temp) return std::unexpected(temp.error());
    target->temp_ = std::move(*temp);
    return target;
  }
  const std::string dir = folderPart(placeAt);
  auto folder = helpers::OpenFolder(dir);
  if (!folder) return Fail("cannot create a file in folder " + dir + ": " + helpers::LastErrorText());
  auto temp = TempFile::CreateIn(std::make_shared<const helpers::FolderHandle>(std::move(*folder)),
                                 helpers::PathBase(placeAt), placeAt, mayReplace);
  if (!temp) return std::unexpected(temp.error());
  target->temp_ = std::move(*temp);
  return target;
}

Result<std::unique_ptr<DownloadTarget>> DownloadTarget::OpenInTree(std::shared_ptr<const helpers::FolderHandle> folder,
                                                                   const std::string& name, const std::string& path,
                                                                   bool mayReplace) {
  auto here = helpers::LinkInfoAt(*folder, name, path);
  if (!here) return std::unexpected(here.error());
  if (!mayReplace && here->kind != PathKind::Missing) return helpers::Skip(alreadyExistsText(path));

  std::unique_ptr<DownloadTarget> target(new DownloadTarget(path, mayReplace));
  switch (here->kind) {
    case PathKind::Directory:
      return Fail("open " + path + ": is a directory");
    case PathKind::Special: {
      auto opened = helpers::OpenInPlaceAt(*folder, name, path);
      if (!opened) return std::unexpected(opened.error());
      target->inPlace_ = std::move(*opened);
      return target;
    }
    default:
      break;  // a link there is replaced by the file, its target left alone
  }
  auto temp = TempFile::CreateIn(std::move(folder), name, path, mayReplace);
  if (!temp) return std::unexpected(temp.error());
  target->temp_ = std::move(*temp);
  return target;
}

// Open and OpenInTree set either temp_ or inPlace_, never both, so temp_ alone picks the way.
bool DownloadTarget::Write(std::string_view block) {
  if (temp_) return temp_->Write(block);
  return helpers::WriteAll(inPlace_.get(), block);
}

bool DownloadTarget::WriteAt(std::string_view block, int64_t offset) {
  return temp_ && temp_->WriteAt(block, offset);
}

// Call it once, after the last write: Place closes the temporary file. With mayReplace_ false, a
// file that appeared since opening still ends in a skip here.
Result<void> DownloadTarget::Finish() {
  if (temp_) return temp_->Place(mayReplace_);
  if (!inPlace_.Close()) return Fail("close " + path_ + ": " + helpers::LastErrorText());
  return {};
}

}  // namespace zentrova
