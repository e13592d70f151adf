// The private session of the black-box tests: folders, bus daemon, stand-in notification services,
// clicks and the recording link handlers.
#include "session_bus.h"

#include <glib/gstdio.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace notifier::testing {
namespace {

namespace fs = std::filesystem;

// Long enough for the 15-second watchdog; a wait that reaches it has hung.
constexpr guint kGuardSeconds = 90;

// Serves as both the desktop entry id and the bus name of the link handler when the bus starts it.
// The handler's `.service` and `.desktop` file names are built from it.
constexpr char kLinkHandlerId[] = "dev.tolvar.LinkRecorder";

// Truncates and writes the file, then closes it before checking the stream, so a failure that only
// shows when the data is flushed still throws. The default empty `perms` leaves the permissions
// the file was created with.
void writeFile(const fs::path& path, const std::string& contents, fs::perms perms = fs::perms{}) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
  if (perms != fs::perms{}) fs::permissions(path, perms);
}

// A file that cannot be opened reads as an empty string. `lineCount`, `recordedCalls` and
// `openedLinks` rely on this before their file exists.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

std::string errorText(GError* error) { return error != nullptr ? error->message : "unknown"; }

// Takes over a reference that the caller already holds. The deleter allows null, so a failed
// `g_variant_lookup_value` gives an empty `VariantPtr`.
VariantPtr owned(GVariant* value) {
  return VariantPtr(value, [](GVariant* v) {
    if (v != nullptr) g_variant_unref(v);
  });
}

// Maps each key of an `a{sv}` dictionary to its value printed with type annotations, so a `uint32`
// 5 becomes "uint32 5". `g_variant_iter_loop` frees the previous key and value on each round, so
// the loop unrefs nothing itself.
PrintedDictionary printedEntries(GVariant* dict) {
  PrintedDictionary entries;
  GVariantIter iter;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_iter_init(&iter, dict);
  while (g_variant_iter_loop(&iter, "{&sv}", &key, &value)) {
    g_autofree gchar* printed = g_variant_print(value, TRUE);
    entries[key] = printed;
  }
  return entries;
}

// Gives `nullopt` when the key is absent. Otherwise the string is copied, so it outlives `dict`.
std::optional<std::string> lookupString(GVariant* dict, const char* key) {
  const gchar* value = nullptr;
  if (!g_variant_lookup(dict, key, "&s", &value)) return std::nullopt;
  return std::string(value);
}

// The object path that GApplication derives from an application id.
std::string objectPathOf(std::string id) {
  // Example: "a.b-c" becomes "a/b_c", which is returned as "/a/b_c".
  for (char& c : id) {
    if (c == '.') c = '/';
    if (c == '-') c = '_';
  }
  return "/" + id;
}

// Double quotes for an `Exec` line of a desktop entry or bus service file, so a path with spaces
// stays one argument. The text goes in unchanged between the quotes.
std::string quotedForExec(const std::string& text) { return "\"" + text + "\""; }

// Single-quotes text for `/bin/sh`. Each inner quote closes the quoting, adds an escaped quote and
// reopens it, so "it's" becomes 'it'\''s'.
std::string quotedForShell(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Mode 0755, for the shell scripts written into "bin".
const fs::perms kExecutable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec;

// A share of `state` for the callback of an asynchronous call, which takes it back with
// takeShare(): the state lives until both the wait for the call and the call have ended.
template <typename State>
gpointer shareFor(const std::shared_ptr<State>& state) {
  // A heap copy of the `shared_ptr`, which holds one count until `takeShare` deletes it. Each
  // `shareFor` must be matched by exactly one `takeShare`.
  return new std::shared_ptr<State>(state);
}

template <typename State>
std::shared_ptr<State> takeShare(gpointer data) {
  // The `unique_ptr` deletes the heap copy, and the returned copy keeps the state alive for the
  // rest of the callback.
  std::unique_ptr<std::shared_ptr<State>> share(static_cast<std::shared_ptr<State>*>(data));
  return *share;
}

// One run of the notifier. The calls that wait for its output and its end hold a share of it, so
// that a test that gives up waiting leaves them something to finish with.
struct Run {
  // Frees the outputs and the process whichever of the two callbacks ran last.
  ~Run() {
    g_clear_pointer(&standardOutput, g_bytes_unref);
    g_clear_pointer(&standardError, g_bytes_unref);
    g_clear_object(&process);
  }

  GSubprocess* process = nullptr;
  // Set by `onCommunicated` and `onEnded`. `runNotifier` waits until both are true.
  bool communicated = false;
  bool ended = false;
  GBytes* standardOutput = nullptr;
  GBytes* standardError = nullptr;
};

// Errors are ignored. On failure the outputs stay null, which `textOf` reads as empty text.
void onCommunicated(GObject* source, GAsyncResult* result, gpointer data) {
  auto run = takeShare<Run>(data);
  g_subprocess_communicate_finish(G_SUBPROCESS(source), result, &run->standardOutput,
                                  &run->standardError, nullptr);
  run->communicated = true;
}

void onEnded(GObject* source, GAsyncResult* result, gpointer data) {
  auto run = takeShare<Run>(data);
  g_subprocess_wait_finish(G_SUBPROCESS(source), result, nullptr);
  run->ended = true;
}

// Copies exactly `size` bytes, including any embedded NULs. Null bytes give an empty string.
std::string textOf(GBytes* bytes) {
  if (bytes == nullptr) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  return std::string(data, size);
}

}  // namespace

// Only `program` gets its own name; every other handler prints as "HandlerTheBusStarts".
const char* nameOf(LinkHandler handler) {
  return handler == LinkHandler::program ? "Program" : "HandlerTheBusStarts";
}

void PrintTo(LinkHandler handler, std::ostream* out) { *out << nameOf(handler); }

// Iterates `context_` until `done()` holds or a 90-second guard timer on the same context sets
// `expired`. On expiry it throws with `what` in the message.
template <typename Done>
void SessionBus::iterateUntil(Done done, const char* what) {
  bool expired = false;
  GSource* guard = g_timeout_source_new_seconds(kGuardSeconds);
  g_source_set_callback(
      guard,
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired, nullptr);
  // Attached to `context_`, since only iterations of that context can fire it.
  g_source_attach(guard, context_);
  while (!done() && !expired) g_main_context_iteration(context_, TRUE);
  // Destroyed before returning because its callback writes to `expired`, which lives on this stack
  // frame.
  g_source_destroy(guard);
  g_source_unref(guard);
  // `done()` is checked again so that a wait that finished in the same iteration as the guard
  // fired still counts as done.
  if (!done()) throw std::runtime_error(std::string("gave up waiting for ") + what);
}

// Makes a temporary folder and a private main context. The context is pushed as the thread
// default, so the callbacks of later async calls are dispatched by `iterateUntil`. The steps run
// in a required order: the bus config must exist before the daemon starts, the connections need
// the bus, and the services need the connections. A failure runs `cleanup` to undo what was
// already built.
SessionBus::SessionBus(SessionOptions options) : options_(options) {
  g_autofree gchar* pattern = g_build_filename(g_get_tmp_dir(), "tolvar-notifier-XXXXXX", nullptr);
  if (g_mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot make a temporary folder");
  root_ = pattern;
  context_ = g_main_context_new();
  g_main_context_push_thread_default(context_);
  try {
    writeFiles();
    startBus();
    connect();
    startNotificationServices();
  } catch (...) {
    cleanup();
    throw;
  }
}

SessionBus::~SessionBus() { cleanup(); }

// Each step checks whether its part exists and clears it, so the constructor can use it on a
// partly built session.
void SessionBus::cleanup() {
  // Nothing below gets an answer from a stopped bus.
  if (busDaemon_ != nullptr && busStopped_) g_subprocess_send_signal(busDaemon_, SIGCONT);
  // The monitor goes first, while the bus and context it may use still exist.
  monitor_.reset();
  if (connection_ != nullptr) {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_clear_object(&connection_);
  }
  // The services that the bus started end with it.
  std::vector<GSubprocess**> processes;
  for (GSubprocess*& service : notificationServices_) processes.push_back(&service);
  processes.push_back(&busDaemon_);
  // SIGTERM then a blocking wait reaps each process in turn. The spawned services go first, the
  // daemon last. Clearing each pointer lets a second `cleanup` skip them.
  for (GSubprocess** process : processes) {
    if (*process == nullptr) continue;
    g_subprocess_send_signal(*process, SIGTERM);
    g_subprocess_wait(*process, nullptr, nullptr);
    g_clear_object(process);
  }
  notificationServices_.clear();
  if (context_ != nullptr) {
    // Let pending callbacks of the closed connection finish before the context goes.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    // Pops the context pushed in the constructor before dropping the last reference to it.
    g_main_context_pop_thread_default(context_);
    g_clear_pointer(&context_, g_main_context_unref);
  }
  // Failures to delete are ignored. Clearing `root_` makes a second `cleanup` leave the folder
  // alone.
  if (!root_.empty()) {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    root_.clear();
  }
}

// Builds a private XDG folder tree inside `root_`, the link handler and its default-handler
// settings, the bus service files and the bus configuration. `environment()` and `startBus()`
// point the programs at these files.
void SessionBus::writeFiles() {
  const fs::path root = root_;
  for (const char* folder : {"home", "data/applications", "system-data", "config", "system-config",
                             "cache", "runtime", "bus/services", "bin", "click"}) {
    fs::create_directories(root / folder);
  }
  // The XDG base directory rules want the runtime folder to be accessible only to its owner.
  fs::permissions(root / "runtime", fs::perms::owner_all);

  // The link handler: records each link it gets, one a line, in "opened".
  const fs::path opened = root / "opened";
  std::string handlerId = "tolvar-url-recorder";
  std::string handlerEntry;
  // The `program` handler is a shell script started directly through `%u`. `printf '%s\n'` appends
  // the link exactly as given, even when it holds `%` or backslashes.
  if (options_.links == LinkHandler::program) {
    writeFile(root / "bin/record-url",
              "#!/bin/sh\nprintf '%s\\n' \"$1\" >>" + quotedForShell(opened) + "\n", kExecutable);
    handlerEntry = "Exec=" + quotedForExec(root / "bin/record-url") + " %u\n";
  } else {
    // Otherwise the handler is D-Bus activatable. The same `Exec` line goes into its `.service`
    // file, so the bus starts the fake handler with its bus name and the path of "opened".
    handlerId = kLinkHandlerId;
    const std::string exec = "Exec=" + quotedForExec(FAKE_LINK_HANDLER_PATH) + " " + handlerId +
                             " " + quotedForExec(opened) + "\n";
    handlerEntry = exec + "DBusActivatable=true\n";
    writeFile(root / "bus/services" / (handlerId + ".service"),
              "[D-BUS Service]\nName=" + handlerId + "\n" + exec);
  }
  // Declares the handler for both URL schemes. `mimeapps.list` then makes it the default for each.
  writeFile(root / "data/applications" / (handlerId + ".desktop"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Link recorder\n" +
                handlerEntry +
                "MimeType=x-scheme-handler/tolvar;x-scheme-handler/https;\n"
                "NoDisplay=true\n");
  writeFile(root / "config/mimeapps.list",
            "[Default Applications]\n"
            "x-scheme-handler/tolvar=" +
                handlerId +
                ".desktop\n"
                "x-scheme-handler/https=" +
                handlerId + ".desktop\n");

  // The program that the bus starts for org.gtk.Notifications, if any.
  std::string gtkExec;
  // Only the three on-demand modes write a service file. `/bin/false` exits without owning the
  // name, and the missing program makes activation fail at exec. The other modes start their
  // services in `startNotificationServices` or run with none.
  switch (options_.notifications) {
    case NotificationService::gtkOnDemand:
      gtkExec = quotedForExec(FAKE_NOTIFICATION_SERVICE_PATH) + " gtk answer " +
                quotedForExec(root / "calls");
      break;
    case NotificationService::gtkFailingToStart:
      gtkExec = "/bin/false";
      break;
    case NotificationService::gtkNotStartable:
      gtkExec = quotedForExec(root / "bin/no-such-program");
      break;
    default:
      break;
  }
  if (!gtkExec.empty()) {
    writeFile(root / "bus/services/org.gtk.Notifications.service",
              "[D-BUS Service]\nName=org.gtk.Notifications\nExec=" + gtkExec + "\n");
  }

  // What the bus starts for a click: the notifier's own service line, run through a wrapper that
  // keeps its output and status and counts its runs, a line in "started" and one in "ended" each.
  // The program's standard error is a pipe to cat, which the URL handler inherits too, so the
  // run has ended only once the program and the handler have.
  const fs::path click = root / "click";
  // In the wrapper, fd 3 is the "stdout" file. Inside the braces the program's stderr goes to the
  // pipe, its stdout to fd 3, and fd 3 is closed for it. The exit status is then written with `>`,
  // so the last run wins. "ended" is appended only after `cat` sees the pipe close.
  writeFile(root / "bin/click-wrapper",
            "#!/bin/sh\n"
            "dir=" +
                quotedForShell(click) +
                "\n"
                "echo >>\"$dir/started\"\n"
                "{ \"$@\" 2>&1 >&3 3>&-; echo $? >\"$dir/status\"; } 3>\"$dir/stdout\" | "
                "cat >\"$dir/stderr\"\n"
                "echo >>\"$dir/ended\"\n",
            kExecutable);
  // Puts the wrapper in front of the first `Exec=` command. For example, "Exec=/x/notifier --opt"
  // becomes "Exec=<root>/bin/click-wrapper /x/notifier --opt", and the wrapper runs it as "$@".
  std::string service = readFile(NOTIFIER_SERVICE_FILE);
  const std::string exec = "Exec=";
  std::size_t at = service.find(exec);
  if (at == std::string::npos) throw std::runtime_error("no Exec line in the service file");
  service.insert(at + exec.size(), (root / "bin/click-wrapper").string() + " ");
  // Named after the application id, so a call to that name makes the bus start the wrapped
  // notifier.
  writeFile(root / "bus/services" / (std::string(NOTIFIER_APPLICATION_ID) + ".service"), service);

  // The same address is written into the config and handed to children through `environment()`.
  busAddress_ = "unix:path=" + (root / "bus/socket").string();
  // A session bus on a socket inside `root_`. It activates services from "bus/services" and allows
  // any name to be owned, any destination and eavesdropping.
  writeFile(root / "bus/session.conf",
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>session</type>\n"
            "  <listen>" +
                busAddress_ +
                "</listen>\n"
                "  <auth>EXTERNAL</auth>\n"
                "  <servicedir>" +
                (root / "bus/services").string() +
                "</servicedir>\n"
                "  <policy context=\"default\">\n"
                "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                "    <allow eavesdrop=\"true\"/>\n"
                "    <allow own=\"*\"/>\n"
                "  </policy>\n"
                "</busconfig>\n");
}

// Replaces the whole environment: a fixed `PATH` and locale, and every XDG folder inside `root_`.
// The bus address is added only when `withBus`, so a run without it sees no session bus.
std::vector<std::string> SessionBus::environment(bool withBus) const {
  std::vector<std::string> environment = {
      "PATH=/usr/bin:/bin",
      "LC_ALL=C.UTF-8",
      "HOME=" + root_ + "/home",
      "XDG_DATA_HOME=" + root_ + "/data",
      "XDG_DATA_DIRS=" + root_ + "/system-data",
      "XDG_CONFIG_HOME=" + root_ + "/config",
      "XDG_CONFIG_DIRS=" + root_ + "/system-config",
      "XDG_CACHE_HOME=" + root_ + "/cache",
      "XDG_RUNTIME_DIR=" + root_ + "/runtime",
  };
  if (withBus) environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress_);
  return environment;
}

namespace {

// Builds the NULL-terminated pointer array that `set_environ` takes, pointing into `env`. The
// child then gets exactly this environment and nothing inherited.
GSubprocessLauncher* newLauncher(GSubprocessFlags flags, const std::vector<std::string>& env) {
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(flags);
  std::vector<const gchar*> pointers;
  for (const std::string& entry : env) pointers.push_back(entry.c_str());
  pointers.push_back(nullptr);
  g_subprocess_launcher_set_environ(launcher, const_cast<gchar**>(pointers.data()));
  return launcher;
}

// Throws with the program name and the GError message when the spawn fails, so no caller has to
// check for null.
GSubprocess* spawn(GSubprocessLauncher* launcher, const std::vector<std::string>& argv) {
  std::vector<const gchar*> pointers;
  for (const std::string& word : argv) pointers.push_back(word.c_str());
  pointers.push_back(nullptr);
  g_autoptr(GError) error = nullptr;
  GSubprocess* process = g_subprocess_launcher_spawnv(launcher, pointers.data(), &error);
  if (process == nullptr)
    throw std::runtime_error("cannot start " + argv[0] + ": " + errorText(error));
  return process;
}

// The answer of an asynchronous call that a wait may give up on. The call holds a share of it, so
// that an answer that comes after the wait has ended finds it still there.
template <typename Answer>
struct Pending {
  bool done = false;
  Answer answer{};
  GError* error = nullptr;
  ~Pending() { g_clear_error(&error); }
};

}  // namespace

// Reads one line of the process's standard output asynchronously while iterating `context_`. End
// of stream or a read error gives an empty string, and a guard timeout throws with `what`.
std::string SessionBus::firstLine(GSubprocess* process, const char* what) {
  auto read = std::make_shared<Pending<std::string>>();
  g_autoptr(GDataInputStream) output =
      g_data_input_stream_new(g_subprocess_get_stdout_pipe(process));
  g_data_input_stream_read_line_async(
      output, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto read = takeShare<Pending<std::string>>(data);
        g_autofree gchar* line = g_data_input_stream_read_line_finish_utf8(
            G_DATA_INPUT_STREAM(source), result, nullptr, nullptr);
        if (line != nullptr) read->answer = line;
        read->done = true;
      },
      shareFor(read));
  iterateUntil([&] { return read->done; }, what);
  return read->answer;
}

// `--print-address=1` writes the address to the stdout pipe, and stderr is silenced. An empty
// first line means the daemon ended or closed its output without listening.
void SessionBus::startBus() {
  g_autoptr(GSubprocessLauncher) launcher =
      newLauncher(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                  environment(true));
  busDaemon_ = spawn(launcher, {"dbus-daemon", "--config-file=" + root_ + "/bus/session.conf",
                                "--nofork", "--print-address=1"});
  // The daemon prints its address once it listens.
  if (firstLine(busDaemon_, "dbus-daemon to listen").empty()) {
    throw std::runtime_error("dbus-daemon did not start");
  }
}

// Connects to the private bus with client authentication and registers as a bus client. It returns
// the new connection or throws with the GError message.
GDBusConnection* SessionBus::newConnection() {
  auto connecting = std::make_shared<Pending<GDBusConnection*>>();
  g_dbus_connection_new_for_address(
      busAddress_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto connecting = takeShare<Pending<GDBusConnection*>>(data);
        connecting->answer = g_dbus_connection_new_for_address_finish(result, &connecting->error);
        connecting->done = true;
      },
      shareFor(connecting));
  iterateUntil([&] { return connecting->done; }, "a connection to the bus");
  if (connecting->answer == nullptr) {
    throw std::runtime_error("cannot connect: " + errorText(connecting->error));
  }
  return connecting->answer;
}

// `connection_` carries the calls and name watches of this class. The monitor is handed a separate
// second connection.
void SessionBus::connect() {
  connection_ = newConnection();
  monitor_ = std::make_unique<BusMonitor>(newConnection(), NOTIFIER_APPLICATION_ID, context_);
}

// `gtkWithoutObject` starts two services, and the two failing on-demand modes still start the
// freedesktop one. `gtkOnDemand` leaves starting to the bus through its service file; `none`
// starts nothing.
void SessionBus::startNotificationServices() {
  switch (options_.notifications) {
    case NotificationService::gtk:
      return startNotificationService("gtk", "answer");
    case NotificationService::gtkRefusing:
      return startNotificationService("gtk", "refuse");
    case NotificationService::gtkSilent:
      return startNotificationService("gtk", "silent");
    case NotificationService::gtkWithoutObject:
      startNotificationService("gtk-without-object", "answer");
      return startNotificationService("freedesktop", "answer");
    case NotificationService::gtkFailingToStart:
    case NotificationService::gtkNotStartable:
    case NotificationService::freedesktop:
      return startNotificationService("freedesktop", "answer");
    case NotificationService::freedesktopWithMarkup:
      return startNotificationService("freedesktop-markup", "answer");
    case NotificationService::gtkOnDemand:
    case NotificationService::none:
      return;
  }
}

// Each service records the calls it gets in "calls". It is stored before the readiness check, so
// `cleanup` reaps it even when that check throws.
void SessionBus::startNotificationService(const std::string& kind, const std::string& answer) {
  g_autoptr(GSubprocessLauncher) launcher =
      newLauncher(G_SUBPROCESS_FLAGS_STDOUT_PIPE, environment(true));
  GSubprocess* service =
      spawn(launcher, {FAKE_NOTIFICATION_SERVICE_PATH, kind, answer, root_ + "/calls"});
  notificationServices_.push_back(service);
  // The service says "ready" once it owns its name.
  if (firstLine(service, "the notification service to own its name") != "ready") {
    throw std::runtime_error("the notification service did not start");
  }
}

// Lines of "calls" have the form "Method\ttext". Example: for "Notify\t(x)" and method "Notify"
// the result holds "(x)". The tab in the prefix keeps "NotifyX" from matching, and `rfind(prefix,
// 0) == 0` is a starts-with test.
std::vector<std::string> SessionBus::recordedCalls(const std::string& method) const {
  std::vector<std::string> calls;
  std::istringstream lines(readFile(fs::path(root_) / "calls"));
  const std::string prefix = method + "\t";
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix, 0) == 0) calls.push_back(line.substr(prefix.size()));
  }
  return calls;
}

namespace {

// Parses with a type check. `ref_sink` takes the floating reference, so `owned` drops exactly one
// reference.
VariantPtr parseVariant(const std::string& text, const char* type) {
  g_autoptr(GError) error = nullptr;
  GVariant* value = g_variant_parse(G_VARIANT_TYPE(type), text.c_str(), nullptr, nullptr, &error);
  if (value == nullptr) throw std::runtime_error("bad record: " + errorText(error));
  return owned(g_variant_ref_sink(value));
}

}  // namespace

// Each `AddNotification` record is parsed as `(ssa{sv})`. The `&s` strings borrow from
// `parameters`, so they are copied into the result before `parameters` goes away.
// `defaultActionTarget` is empty when the key is missing.
std::vector<PostedNotification> SessionBus::notifications() const {
  std::vector<PostedNotification> notifications;
  for (const std::string& call : recordedCalls("AddNotification")) {
    VariantPtr parameters = parseVariant(call, "(ssa{sv})");
    const gchar* applicationId = nullptr;
    const gchar* id = nullptr;
    g_autoptr(GVariant) fields = nullptr;
    g_variant_get(parameters.get(), "(&s&s@a{sv})", &applicationId, &id, &fields);
    notifications.push_back({
        .applicationId = applicationId,
        .id = id,
        .fields = printedEntries(fields),
        .title = lookupString(fields, "title"),
        .defaultAction = lookupString(fields, "default-action"),
        .defaultActionTarget =
            owned(g_variant_lookup_value(fields, "default-action-target", nullptr)),
    });
  }
  return notifications;
}

// `^a&s` gives a NULL-terminated array of pointers borrowed from `parameters`. `g_autofree` frees
// only the array, and the loop copies each action until the terminator.
std::vector<FreedesktopNotification> SessionBus::freedesktopNotifications() const {
  std::vector<FreedesktopNotification> notifications;
  for (const std::string& call : recordedCalls("Notify")) {
    VariantPtr parameters = parseVariant(call, "(susssasa{sv}i)");
    const gchar* applicationName = nullptr;
    guint32 replacesId = 0;
    const gchar* appIcon = nullptr;
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    g_autofree const gchar** actions = nullptr;
    g_autoptr(GVariant) hints = nullptr;
    gint32 expireTimeout = 0;
    g_variant_get(parameters.get(), "(&su&s&s&s^a&s@a{sv}i)", &applicationName, &replacesId,
                  &appIcon, &summary, &body, &actions, &hints, &expireTimeout);
    FreedesktopNotification notification{
        .applicationName = applicationName,
        .replacesId = replacesId,
        .appIcon = appIcon,
        .summary = summary,
        .body = body,
        .actions = {},
        .hints = printedEntries(hints),
        .expireTimeout = expireTimeout,
    };
    for (const gchar** action = actions; *action != nullptr; ++action) {
      notification.actions.emplace_back(*action);
    }
    notifications.push_back(std::move(notification));
  }
  return notifications;
}

std::size_t SessionBus::capabilityQueries() const {
  return recordedCalls("GetCapabilities").size();
}

// SIGKILL cannot be caught, so the daemon ends at once. The wait reaps it before returning.
void SessionBus::killBus() {
  g_subprocess_send_signal(busDaemon_, SIGKILL);
  g_subprocess_wait(busDaemon_, nullptr, nullptr);
}

// A stopped daemon keeps its socket but answers nothing. `busStopped_` makes `cleanup` resume it.
void SessionBus::stopBus() {
  g_subprocess_send_signal(busDaemon_, SIGSTOP);
  busStopped_ = true;
}

namespace {

// Runs in the child before exec: the limits that RunOptions asks for.
void applyLimits(gpointer data) {
  // Soft and hard limits are set equal, so the child cannot raise them. `setrlimit` failures are
  // ignored.
  const auto* options = static_cast<const RunOptions*>(data);
  if (options->openFileLimit) {
    const auto count = static_cast<rlim_t>(*options->openFileLimit);
    const rlimit files{count, count};
    setrlimit(RLIMIT_NOFILE, &files);
  }
  if (options->standardErrorFileLimit) {
    const auto bytes = static_cast<rlim_t>(*options->standardErrorFileLimit);
    const rlimit sizes{bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &sizes);
  }
}

}  // namespace

// Starts the notifier with its stdout and optionally stderr piped, and waits for two async
// operations: communicate and wait. With `onceWaiting`, it first waits until the notifier owns its
// id or the service records a call, then runs the hook. It returns the exit status and outputs, or
// throws on timeout after killing the process.
ProgramResult SessionBus::runNotifier(const std::vector<std::string>& arguments,
                                      RunOptions options) {
  // A file size limit only acts on files, so stderr goes to a file when one is asked for.
  const bool errorToFile = options.standardErrorFileLimit.has_value();
  const fs::path errorFile = fs::path(root_) / "notifier-stderr";
  g_autoptr(GSubprocessLauncher) launcher =
      newLauncher(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                (errorToFile ? 0 : G_SUBPROCESS_FLAGS_STDERR_PIPE)),
                  environment(options.withBus));
  g_subprocess_launcher_set_stdin_file_path(launcher, "/dev/null");
  if (errorToFile) {
    // Removes the previous run's file, so `readFile` sees only this run's output.
    fs::remove(errorFile);
    g_subprocess_launcher_set_stderr_file_path(launcher, errorFile.c_str());
  }
  // `options` is this call's by-value parameter, and the setup runs during `spawn`, so the pointer
  // is still valid.
  g_subprocess_launcher_set_child_setup(launcher, applyLimits, &options, nullptr);
  std::vector<std::string> argv = {options.program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());

  // Wake the wait below when the service records a call, or when the application id gets its
  // owner.
  bool registered = false;
  // `registered` lives on this stack frame. The watch is removed on both the normal and the
  // throwing path before the frame ends.
  const guint watch = g_bus_watch_name_on_connection(
      connection_, NOTIFIER_APPLICATION_ID, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer flag) {
        *static_cast<bool*>(flag) = true;
      },
      nullptr, &registered, nullptr);
  g_autoptr(GFile) folder = g_file_new_for_path(root_.c_str());
  // The empty handler still makes file events on `root_` dispatch on `context_`. That wakes the
  // blocking iteration so the "calls" check is run again. Without a monitor, only other events
  // wake it.
  g_autoptr(GFileMonitor) monitor =
      g_file_monitor_directory(folder, G_FILE_MONITOR_NONE, nullptr, nullptr);
  if (monitor != nullptr) {
    g_signal_connect(monitor, "changed",
                     G_CALLBACK(+[](GFileMonitor*, GFile*, GFile*, GFileMonitorEvent, gpointer) {}),
                     nullptr);
  }
  const fs::path calls = fs::path(root_) / "calls";

  auto run = std::make_shared<Run>();
  run->process = spawn(launcher, argv);
  g_subprocess_communicate_async(run->process, nullptr, nullptr, onCommunicated, shareFor(run));
  // The end is awaited on its own: a process that closes its streams may still live on.
  g_subprocess_wait_async(run->process, nullptr, onEnded, shareFor(run));
  // Both are needed: output can close while the process lives on, and the process can end before
  // its output is read.
  const auto finished = [&] { return run->communicated && run->ended; };
  try {
    if (options.onceWaiting) {
      iterateUntil([&] { return finished() || registered || !readFile(calls).empty(); },
                   "the notifier to wait on the bus");
      // The hook runs only while the notifier is still alive.
      if (!finished()) options.onceWaiting();
    }
    iterateUntil(finished, "the notifier to end and close its output");
    g_bus_unwatch_name(watch);
  } catch (...) {
    g_bus_unwatch_name(watch);
    // `run` stays alive through the shares held by the pending callbacks, which still complete
    // after this throw.
    g_subprocess_force_exit(run->process);
    throw;
  }

  ProgramResult result;
  // A run ended by a signal is not "exited" and keeps the default status.
  result.exited = g_subprocess_get_if_exited(run->process);
  if (result.exited) result.status = g_subprocess_get_exit_status(run->process);
  result.standardOutput = textOf(run->standardOutput);
  result.standardError = errorToFile ? readFile(errorFile) : textOf(run->standardError);
  return result;
}

// The answer to one click.
struct Delivery {
  // `answered` is set by `onClickAnswered`. `error` stays empty when the call got a reply.
  bool answered = false;
  std::string error;
};

namespace {

// The answer may come after the wait has given up, so the call shares the delivery.
void onClickAnswered(GObject* source, GAsyncResult* result, gpointer data) {
  auto delivery = takeShare<Delivery>(data);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply =
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply == nullptr) delivery->error = errorText(error);
  delivery->answered = true;
}

// Counts newline characters. A missing file counts as 0.
std::size_t lineCount(const fs::path& path) {
  std::string text = readFile(path);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

// Calls `ActivateAction` on the application id's derived object path, which makes the bus start
// the notifier if nothing owns the id. `target` must be non-null; it is wrapped as the one
// parameter, with empty platform data. The reply goes to `onClickAnswered` through a share of
// `delivery`.
void SessionBus::activateAction(const std::string& action, GVariant* target,
                                std::shared_ptr<Delivery> delivery) {
  GVariant* wrapped = g_variant_new_variant(target);
  GVariantBuilder platformData;
  g_variant_builder_init(&platformData, G_VARIANT_TYPE_VARDICT);
  g_dbus_connection_call(
      connection_, NOTIFIER_APPLICATION_ID, objectPathOf(NOTIFIER_APPLICATION_ID).c_str(),
      "org.freedesktop.Application", "ActivateAction",
      g_variant_new("(s@av@a{sv})", action.c_str(),
                    g_variant_new_array(G_VARIANT_TYPE_VARIANT, &wrapped, 1),
                    g_variant_builder_end(&platformData)),
      nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, onClickAnswered, shareFor(delivery));
}

ClickResult SessionBus::click(const std::string& action, GVariant* target) {
  // A single target, so no pause is ever taken.
  return clicks(action, {target}, std::chrono::milliseconds(0));
}

ClickResult SessionBus::clicks(const std::string& action, const std::vector<GVariant*>& targets,
                               std::chrono::milliseconds apart) {
  // Clears the wrapper's files so that both counts start at 0 and the outputs come only from these
  // clicks.
  const fs::path click = fs::path(root_) / "click";
  for (const char* name : {"started", "ended", "status", "stdout", "stderr"}) {
    fs::remove(click / name);
  }

  // Wakes the wait below when the wrapper writes its files.
  g_autoptr(GFile) folder = g_file_new_for_path(click.c_str());
  g_autoptr(GError) error = nullptr;
  g_autoptr(GFileMonitor) monitor =
      g_file_monitor_directory(folder, G_FILE_MONITOR_NONE, nullptr, &error);
  if (monitor == nullptr) throw std::runtime_error("cannot watch: " + errorText(error));
  g_signal_connect(monitor, "changed",
                   G_CALLBACK(+[](GFileMonitor*, GFile*, GFile*, GFileMonitorEvent, gpointer) {}),
                   nullptr);

  std::vector<std::shared_ptr<Delivery>> deliveries;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // Clicks after the first wait `apart` on `context_`. A 0 ms pause fires on the next iteration.
    if (i > 0) {
      bool due = false;
      GSource* pause = g_timeout_source_new(static_cast<guint>(apart.count()));
      g_source_set_callback(
          pause,
          [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
          },
          &due, nullptr);
      g_source_attach(pause, context_);
      iterateUntil([&] { return due; }, "the pause between clicks");
      g_source_destroy(pause);
      g_source_unref(pause);
    }
    deliveries.push_back(std::make_shared<Delivery>());
    activateAction(action, targets[i], deliveries.back());
  }
  // Every answered click was answered by a run that the bus started before; each run must end.
  iterateUntil(
      [&] {
        for (const auto& delivery : deliveries) {
          if (!delivery->answered) return false;
        }
        // Example: two clicks served by one run give `started` 1 and `ended` 1, which ends the
        // wait once both are answered.
        return lineCount(click / "started") == lineCount(click / "ended");
      },
      "the clicks' answers and the clicked notifiers' end");

  ClickResult result;
  for (const auto& delivery : deliveries) result.deliveryErrors.push_back(delivery->error);
  // If no run ended, the bus started no notifier, and `program` keeps its defaults.
  if (lineCount(click / "ended") == 0) return result;
  std::string status = readFile(click / "status");
  result.program.exited = !status.empty();
  // "status" holds the exit status of the run that wrote it last. For example, "0\n" gives 0.
  if (result.program.exited) result.program.status = std::stoi(status);
  result.program.standardOutput = readFile(click / "stdout");
  result.program.standardError = readFile(click / "stderr");
  return result;
}

std::vector<std::string> SessionBus::applicationIdHistory() {
  // Waits until the monitor reports that every owner of the id has left, so the history is
  // complete.
  iterateUntil([&] { return monitor_->ownersGone(); }, "the application id's owners to leave");
  return monitor_->history();
}

std::vector<std::string> SessionBus::openedLinks() const {
  std::vector<std::string> links;
  std::istringstream lines(readFile(fs::path(root_) / "opened"));
  // One link per line in the order the handler recorded them. A missing file gives no links.
  for (std::string line; std::getline(lines, line);) links.push_back(line);
  return links;
}

}  // namespace notifier::testing
