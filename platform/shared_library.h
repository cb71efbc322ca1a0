#pragma once
// A shared object loaded into this process (the plug-in stand-in). Only an
// absolute path is loaded: a bare or relative name would be looked up on the
// loader's search path or in the current directory, which someone else may
// control. Symbols are bound at load time, so a library that cannot be
// linked fails here and not later inside a call.
#include <memory>
#include <string>

#include "platform/result.h"

namespace cv::platform {

// The resolved path of `path` (symbolic links followed) when only root or
// this user could have written what it loads: the file and every folder
// above it owned by root or this user and not writable by group or others.
// A sticky folder of root's (like /tmp) may stand above the file's folder,
// since others cannot rename what it holds, but is not safe as the file's
// own folder. Else EPERM (ENOENT when it cannot be resolved), with *reason
// naming what failed.
Result<std::string> TrustedFilePath(const std::string& path, std::string* reason = nullptr);

class SharedLibrary {
 public:
  // EINVAL for a path that is not absolute; ENOENT (or another errno) when
  // it cannot be loaded. *reason, when given, receives the loader's text.
  static Result<std::unique_ptr<SharedLibrary>> Open(const std::string& path, std::string* reason = nullptr);
  // Unloads it.
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // The address of an exported symbol; nullptr when there is none.
  void* Symbol(const char* name) const;

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace cv::platform
