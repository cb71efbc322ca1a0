/*
 * Loads shared libraries with dlopen, and checks beforehand whether a file path can be trusted.
 * TrustedFilePath resolves links with realpath, then walks from the file up to "/" with lstat. It
 * refuses any part owned by neither root nor the effective user, and any part that group or others
 * may write, unless it is a root-owned sticky folder other than the file's own. Open only checks
 * that the path is absolute and exists. The returned SharedLibrary owns the handle and closes it
 * in its destructor.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace cv::platform {

Result<std::string> TrustedFilePath(const std::string& path, std::string* reason) {
  using R = Result<std::string>;
  // Stores the reason only when the caller gave a place for it, and returns the errno as the
  // error.
  auto refuse = [reason](int err, const std::string& why) {
    if (reason) *reason = why;
    return R::Error(err);
  };
  // A relative name would be found from wherever deskhost was started.
  if (path.empty() || path.front() != '/') return refuse(EINVAL, "not an absolute path");
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return refuse(errno, "cannot be resolved");
  const std::string resolved = real.get();
  const size_t last = resolved.rfind('/');
  // For "/opt/x/lib.so" this is "/opt/x"; for "/lib.so" the slash is at index 0, so it is "/".
  const std::string files_folder = last == 0 ? "/" : resolved.substr(0, last);
  // The file, then each folder above it up to the root.
  for (std::string part = resolved;;) {
    struct stat st;
    if (::lstat(part.c_str(), &st) != 0) return refuse(errno, part + " cannot be read");
    const bool is_file = part == resolved;
    if (is_file && !S_ISREG(st.st_mode)) return refuse(EPERM, part + " is not a regular file");
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
      return refuse(EPERM, part + " belongs to user " + std::to_string(st.st_uid));
    }
    const bool root_sticky = st.st_uid == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
    // A root-owned sticky folder such as /tmp is accepted above the file, but never as the folder
    // that directly holds it.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && (!root_sticky || part == files_folder)) {
      return refuse(EPERM, part + " may be written by others");
    }
    if (part == "/") break;
    const size_t slash = part.rfind('/');
    // For example, "/opt/x" becomes "/opt", and "/opt" becomes "/", which ends the walk.
    part = slash == 0 ? "/" : part.substr(0, slash);
  }
  return resolved;
}

Result<std::unique_ptr<SharedLibrary>> SharedLibrary::Open(const std::string& path, std::string* reason) {
  using R = Result<std::unique_ptr<SharedLibrary>>;
  if (path.empty() || path.front() != '/') {
    if (reason) *reason = "not an absolute path";
    return R::Error(EINVAL);
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    if (reason) *reason = "cannot be found";
    return R::Error(err);
  }
  ::dlerror();
  // RTLD_NOW resolves every symbol at load, so a missing dependency fails here rather than at
  // first call; RTLD_LOCAL keeps these symbols out of later lookups.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    if (reason) {
      const char* text = ::dlerror();
      *reason = text ? text : "cannot be loaded";
    }
    return R::Error(ENOEXEC);
  }
  return std::unique_ptr<SharedLibrary>(new SharedLibrary(handle));
}

SharedLibrary::~SharedLibrary() { ::dlclose(handle_); }

void* SharedLibrary::Symbol(const char* name) const {
  ::dlerror();
  return ::dlsym(handle_, name);
}

}  // namespace cv::platform
