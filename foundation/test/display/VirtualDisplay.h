// A private X server for one test: Xvfb on a free display number from :90
// to :150 (listening on no TCP port), optionally with the twm window
// manager, and the few things the dialog tests do on it: find a program's
// window, read its widget windows, click, type, ask the window to close,
// and take a screenshot. Every wait is bounded, and a watchdog ends the
// server when a test keeps it longer than a minute, so that no X call can
// block for ever; the server and the window manager are killed when the
// object goes.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

struct WindowBox {
  Window window = 0;
  int x = 0;  // relative to the parent
  int y = 0;
  int width = 0;
  int height = 0;
  bool viewable = false;
};

class VirtualDisplay {
public:
  explicit VirtualDisplay(bool windowManager = false);
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  bool Started() const { return m_display != nullptr; }
  // ":93" and so on.
  const std::string& Name() const { return m_name; }

  // The viewable top-level window of that name and class instance, once its
  // place has settled; 0 when none shows within the time.
  Window WaitForWindow(const std::string& title, const std::string& instance, int timeoutMilliseconds = 8000);
  // True once the window is gone or unmapped within the time.
  bool WaitForWindowGone(Window window, int timeoutMilliseconds = 5000);

  WindowBox Box(Window window);
  // The child windows in the order their widgets were made.
  std::vector<WindowBox> Children(Window window);
  // The one child of the shell: the dialog's form.
  Window Form(Window shell);

  // Moves the pointer to (x, y) of the window and presses button 1.
  bool Click(Window window, int x, int y);
  bool ClickCentre(Window window);
  // Moves the pointer into the window and types the keys (xdotool names).
  bool Key(Window window, const std::string& keys);
  // Sends what a window manager sends for its close command.
  void SendDeleteWindow(Window window);
  // Destroys another client's window, as a misbehaving client might.
  void DestroyWindow(Window window);
  // Writes the window as a PNG.
  bool Screenshot(Window window, const std::string& pngPath);
  // Ends the X server at once, as a lost connection. Nothing else may be
  // asked of the object afterwards.
  void KillServer();

private:
  bool StartServer(int number);
  bool StartWindowManager();
  bool RunTool(const std::string& command);

  static constexpr int kWatchdogSeconds = 60;

  testsupport::TempDir m_folder;
  std::mutex m_watchdogMutex;
  std::condition_variable m_watchdogWake;
  bool m_closing = false;
  std::atomic<pid_t> m_serverForWatchdog{-1};
  std::thread m_watchdog;
  int m_number = 0;
  std::string m_name;
  Display* m_display = nullptr;
  pid_t m_server = -1;
  pid_t m_windowManager = -1;
};
