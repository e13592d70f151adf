// A stand-in link handler for the black-box tests: an application that the session bus starts on
// demand (DBusActivatable) and that gets its links through org.freedesktop.Application.Open.
//
//   notifier_fake_link_handler APPLICATION-ID RECORD
//
// Appends each link it is asked to open to RECORD, one a line, before it answers the Open call.
// It stays until the bus goes away.
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

void onOpen(GApplication*, GFile** files, gint count, const gchar*, gpointer record) {
  FILE* out = std::fopen(static_cast<const std::string*>(record)->c_str(), "a");
  if (out == nullptr) return;
  for (gint i = 0; i < count; ++i) {
    g_autofree gchar* uri = g_file_get_uri(files[i]);
    std::fprintf(out, "%s\n", uri);
  }
  std::fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s APPLICATION-ID RECORD\n", argv[0]);
    return 64;
  }
  static const std::string record = argv[2];
  GApplication* application = g_application_new(
      argv[1],
      static_cast<GApplicationFlags>(G_APPLICATION_IS_SERVICE | G_APPLICATION_HANDLES_OPEN));
  g_signal_connect(application, "open", G_CALLBACK(onOpen), const_cast<std::string*>(&record));
  g_application_hold(application);
  char* words[] = {argv[0], nullptr};
  return g_application_run(application, 1, words);
}
