// Plug-ins for the notification tests, built twice: with CV_PLUGIN_EXPORTS
// it has both notification exports, without them none. Each appends one
// line per event to the file named by CV_PLUGIN_MARKER ("<label> load",
// "<label> connect", "<label> disconnect", "<label> unload"), so a test sees
// what was called and when it was loaded.
#include <cstdio>
#include <cstdlib>

namespace {

void Mark(const char* what) {
  const char* path = std::getenv("CV_PLUGIN_MARKER");
  if (!path) return;
  if (FILE* f = std::fopen(path, "ae")) {
    std::fprintf(f, "%s %s\n", CV_PLUGIN_LABEL, what);
    std::fclose(f);
  }
}

__attribute__((constructor)) void Loaded() { Mark("load"); }
__attribute__((destructor)) void Unloaded() { Mark("unload"); }

}  // namespace

#if CV_PLUGIN_EXPORTS
extern "C" __attribute__((visibility("default"))) void NotifyWhenConnect() { Mark("connect"); }
extern "C" __attribute__((visibility("default"))) void NotifyWhenDisConnect() { Mark("disconnect"); }
#else
extern "C" __attribute__((visibility("default"))) int SomethingElse() { return 1; }
#endif
