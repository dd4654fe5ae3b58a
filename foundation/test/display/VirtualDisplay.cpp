#include "VirtualDisplay.h"

#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

void Pause(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

pid_t Spawn(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  std::vector<std::string> copy = arguments;
  for (std::string& argument : copy) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

bool Exited(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == pid; }

void Stop(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 100 && !Exited(pid); ++i) Pause(20);
  if (kill(pid, 0) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  pid = -1;
}

// Xlib errors on windows that vanish while they are examined are expected.
int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

VirtualDisplay::VirtualDisplay(bool windowManager) {
  XSetErrorHandler(IgnoreXErrors);
  m_watchdog = std::thread([this]() {
    std::unique_lock<std::mutex> lock(m_watchdogMutex);
    if (!m_watchdogWake.wait_for(lock, std::chrono::seconds(kWatchdogSeconds), [this]() { return m_closing; })) {
      // A call that waits on the server (one grabbed by a stuck window
      // manager, say) fails once the server is gone.
      std::fprintf(stderr, "X server still in use after %d seconds: ending it\n", kWatchdogSeconds);
      pid_t server = m_serverForWatchdog.load();
      if (server > 0) kill(server, SIGKILL);
    }
  });
  // Start at a number that depends on the process, so that tests run side
  // by side seldom try the same one.
  int span = 61;
  int first = static_cast<int>(getpid() % span);
  for (int i = 0; i < span && !m_display; ++i) StartServer(90 + (first + i) % span);
  if (m_display && windowManager && !StartWindowManager()) {
    XCloseDisplay(m_display);
    m_display = nullptr;
  }
}

VirtualDisplay::~VirtualDisplay() {
  {
    std::lock_guard<std::mutex> lock(m_watchdogMutex);
    m_closing = true;
  }
  m_watchdogWake.notify_all();
  m_watchdog.join();
  // The window manager keeps nothing worth an orderly end.
  if (m_windowManager > 0) {
    kill(m_windowManager, SIGKILL);
    waitpid(m_windowManager, nullptr, 0);
    m_windowManager = -1;
  }
  if (m_display && m_server > 0) XCloseDisplay(m_display);
  m_display = nullptr;
  Stop(m_server);
}

namespace {

std::string LockPath(int number) { return "/tmp/.X" + std::to_string(number) + "-lock"; }

// The server that holds a display number, by its lock file; 0 when none.
long LockHolder(int number) {
  std::ifstream lockFile(LockPath(number));
  long holder = 0;
  return lockFile >> holder ? holder : 0;
}

bool Alive(long pid) { return pid > 0 && kill(static_cast<pid_t>(pid), 0) == 0; }

}  // namespace

bool VirtualDisplay::StartServer(int number) {
  if (Alive(LockHolder(number))) return false;
  std::string name = ":" + std::to_string(number);
  pid_t server = Spawn({"Xvfb", name, "-nolisten", "tcp", "-noreset", "-screen", "0", "1280x1024x24"});
  if (server <= 0) return false;
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    if (Exited(server)) return false;  // the number was taken after all
    // The lock names the server that holds the number: ours, another live
    // one, or a dead one whose lock ours is about to replace.
    long holder = LockHolder(number);
    if (holder != 0 && holder != server && Alive(holder)) {
      Stop(server);
      return false;
    }
    if (holder == server) {
      if (Display* display = XOpenDisplay(name.c_str())) {
        m_display = display;
        m_server = server;
        m_serverForWatchdog = server;
        m_number = number;
        m_name = name;
        return true;
      }
    }
    Pause(25);
  }
  Stop(server);
  return false;
}

bool VirtualDisplay::StartWindowManager() {
  // Its default fonts are not installed everywhere; "fixed" always is.
  std::string configuration = m_folder.File("twmrc");
  testsupport::WriteFile(configuration,
                         "TitleFont \"fixed\"\nResizeFont \"fixed\"\nMenuFont \"fixed\"\n"
                         "IconFont \"fixed\"\nIconManagerFont \"fixed\"\n"
                         // New windows are placed at once, not by a click while the server is grabbed.
                         "RandomPlacement\nNoGrabServer\n");
  m_windowManager = Spawn({"twm", "-display", m_name, "-f", configuration});
  if (m_windowManager <= 0) return false;
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(m_display, DefaultRootWindow(m_display), &attributes) &&
        (attributes.all_event_masks & SubstructureRedirectMask)) {
      return true;
    }
    if (Exited(m_windowManager)) {
      m_windowManager = -1;
      return false;
    }
    Pause(25);
  }
  return false;
}

WindowBox VirtualDisplay::Box(Window window) {
  WindowBox box;
  box.window = window;
  XWindowAttributes attributes;
  if (XGetWindowAttributes(m_display, window, &attributes)) {
    box.x = attributes.x;
    box.y = attributes.y;
    box.width = attributes.width;
    box.height = attributes.height;
    box.viewable = attributes.map_state == IsViewable;
  }
  return box;
}

std::vector<WindowBox> VirtualDisplay::Children(Window window) {
  std::vector<WindowBox> boxes;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(m_display, window, &root, &parent, &children, &count)) return boxes;
  // The toolkit makes the windows of a widget's children last first, and a
  // new window goes on top: bottom to top is the reverse of widget order.
  for (unsigned i = count; i > 0; --i) boxes.push_back(Box(children[i - 1]));
  if (children) XFree(children);
  return boxes;
}

Window VirtualDisplay::Form(Window shell) {
  std::vector<WindowBox> children = Children(shell);
  return children.size() == 1 ? children[0].window : 0;
}

namespace {

void FindNamed(Display* display, Window window, const std::string& title, const std::string& instance,
               std::vector<Window>& found) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) {
    XClassHint hint{};
    if (title == name && XGetClassHint(display, window, &hint)) {
      if (hint.res_name && instance == hint.res_name) found.push_back(window);
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    XFree(name);
  }
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return;
  for (unsigned i = 0; i < count; ++i) FindNamed(display, children[i], title, instance, found);
  if (children) XFree(children);
}

}  // namespace

Window VirtualDisplay::WaitForWindow(const std::string& title, const std::string& instance, int timeoutMilliseconds) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
  int lastX = -1;
  int lastY = -1;
  Window last = 0;
  while (Clock::now() < deadline) {
    std::vector<Window> found;
    FindNamed(m_display, DefaultRootWindow(m_display), title, instance, found);
    for (Window window : found) {
      if (!Box(window).viewable) continue;
      int x = 0;
      int y = 0;
      Window child = 0;
      XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
      // Settled: the same place on two looks in a row.
      if (window == last && x == lastX && y == lastY) return window;
      last = window;
      lastX = x;
      lastY = y;
      break;
    }
    Pause(100);
  }
  return 0;
}

bool VirtualDisplay::WaitForWindowGone(Window window, int timeoutMilliseconds) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
  while (Clock::now() < deadline) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(m_display, window, &attributes) || attributes.map_state != IsViewable) return true;
    Pause(50);
  }
  return false;
}

bool VirtualDisplay::RunTool(const std::string& command) {
  std::string line = "DISPLAY=" + m_name + " timeout 10 " + command + " >/dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}

bool VirtualDisplay::Click(Window window, int x, int y) {
  return RunTool("xdotool mousemove --window " + std::to_string(window) + " " + std::to_string(x) + " " +
                 std::to_string(y) + " click 1");
}

bool VirtualDisplay::ClickCentre(Window window) {
  WindowBox box = Box(window);
  return Click(window, box.width / 2, box.height / 2);
}

bool VirtualDisplay::Key(Window window, const std::string& keys) {
  WindowBox box = Box(window);
  return RunTool("xdotool mousemove --window " + std::to_string(window) + " " + std::to_string(box.width / 2) + " " +
                 std::to_string(box.height / 2) + " key " + keys);
}

void VirtualDisplay::SendDeleteWindow(Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(m_display, window, False, NoEventMask, &event);
  XFlush(m_display);
}

void VirtualDisplay::DestroyWindow(Window window) {
  XDestroyWindow(m_display, window);
  XSync(m_display, False);
}

bool VirtualDisplay::Screenshot(Window window, const std::string& pngPath) {
  std::filesystem::create_directories(std::filesystem::path(pngPath).parent_path());
  std::string xwdPath = pngPath + ".xwd";
  bool ok = RunTool("xwd -silent -id " + std::to_string(window) + " -out '" + xwdPath + "'") &&
            RunTool("convert 'xwd:" + xwdPath + "' 'png:" + pngPath + "'");
  std::filesystem::remove(xwdPath);
  return ok;
}

void VirtualDisplay::KillServer() {
  if (m_server <= 0) return;
  // Closing the connection to a dead server would end this process; it is
  // kept, reachable, for the rest of the run.
  static std::vector<Display*>* deadConnections = new std::vector<Display*>;
  deadConnections->push_back(m_display);
  m_serverForWatchdog = -1;
  kill(m_server, SIGKILL);
  waitpid(m_server, nullptr, 0);
  m_server = -1;
  // A killed server leaves its lock and socket behind.
  std::error_code ignored;
  std::filesystem::remove(LockPath(m_number), ignored);
  std::filesystem::remove("/tmp/.X11-unix/X" + std::to_string(m_number), ignored);
}
