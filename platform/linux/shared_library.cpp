#include "platform/shared_library.h"

#include <dlfcn.h>
#include <sys/stat.h>

namespace cv::platform {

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
