// The translucent cube: routines and state shared by the main routine and the scene.
#pragma once

#include <csignal>

// --- Display -----------------------------------------------------------------
constexpr int WINDOW_WIDTH = 640;   // pixels
constexpr int WINDOW_HEIGHT = 480;  // pixels
constexpr int COLOR_DEPTH = 32;     // bits per pixel
constexpr int Z_DEPTH = 16;         // bits per depth value
constexpr const char *WINDOW_CLASS = "translucent-cube";  // as the menu entry's StartupWMClass
constexpr const char *WINDOW_TITLE = "Translucent Cube";  // as the menu entry's Name
// Set to 1, a 640x480 window without trying full screen; anything else, or
// nothing, and full screen is tried first.
constexpr const char *WINDOW_VARIABLE = "TRANSLUCENT_CUBE_WINDOW";

// --- Texture -----------------------------------------------------------------
constexpr const char *TEXTURE_FILE = "texture0001.bmp";  // in the working directory
constexpr int TEXTURE_SIDE = 128;                        // texels, both ways
// The most a frame spends reading the texture file; a longer read goes on in
// the next frames, and the cube keeps its last texture meanwhile.
constexpr long long TEXTURE_READ_BUDGET_NS = 2'000'000;  // 2 ms

// --- The cube ------------------------------------------------------------------
// One corner of one face: texture coordinate (s, t), then position (x, y, z).
struct CubeVertex {
    float s, t;
    float x, y, z;
};
constexpr int CUBE_FACES = 6;
constexpr int CUBE_VERTICES = 4 * CUBE_FACES;
extern const CubeVertex cube[CUBE_VERTICES];

// --- Shared state --------------------------------------------------------------
extern int rquad;         // rotation about the vertical axis, whole degrees, 0..359
extern unsigned int tex;  // OpenGL texture name the cube wears; 0 = none yet

// Set by the window's close button; the frame loop ends on it as on Escape.
extern volatile int close_requested;
// Set by a press of Escape, or of Ctrl+Alt+End, however soon it is let go:
// the frame loop ends on it at its next frame.
extern volatile int end_key_pressed;
// Whether Allegro's own quit keys, Ctrl+Alt+End, are down: the frame loop
// ends on them as on Escape (the library would end the process by SIGTERM).
bool quit_keys_down();

// --- Ending from outside (signals_posix.cpp, signals_windows.cpp) ---------------
// The signal (SIGINT, SIGTERM or SIGHUP) that asked the program to end, or 0;
// on Windows, Ctrl-C, Ctrl-Break or a closed console set it.
extern volatile std::sig_atomic_t end_signal;
// Before start-up: holds those signals back from the libraries' own handlers,
// and ends the process at once, status 1, if the X display goes away.
void hold_ending_signals();
// During start-up, once the libraries have set their handlers: a signal ends
// the program, with the display as it was (at once, or if the display's mode
// is switched already, once start-up is done, by the exit handlers).
void end_start_up_on_signals();
// After start-up: takes them over (the frame loop ends on end_signal, and the
// process then ends by that signal) and keeps the lost-display ending.
void take_ending_signals();

// --- Start-up (startup.cpp) ----------------------------------------------------
// Brings up Allegro, AllegroGL, the display and the keyboard and sets the render
// state that holds for the whole run. Returns nullptr, or what could not be done.
const char *start_up();
// Whether a variable of the environment is set to exactly "1".
bool asked_for(const char *variable);

// --- The X display (xdisplay.cpp, X only) --------------------------------------
struct XDisplayFacts {
    const char *failure = nullptr;  // why the display cannot be reached, naming DISPLAY; nullptr if it can
    bool xwayland = false;          // it is Xwayland, which switches no monitor: it emulates a mode for its client
};
// Its connection stays open until end_x_look(), called once the library has
// its own: an X server with no other client resets when its last one leaves,
// and drops the connections that arrive meanwhile.
XDisplayFacts look_at_x_display();
void end_x_look();
typedef struct _XDisplay Display;  // Xlib's connection to an X server

// Where the cube's output lies on the screen, and whether it is switched.
struct OutputPlace {
    int x = 0, y = 0, width = 0, height = 0;  // pixels; width 0 if there is no display
    bool switched = false;                    // set to 640x480 for the cube
};
// The cube's output (the primary, else the first lit one), through RandR on a
// connection of its own; where the server has no RandR 1.2, the whole screen.
// Asked to, and where the output has a 640x480 mode, it switches that output
// alone to 640x480, and gives the desktop's mode back at exit. Every other
// output is left alone.
// Given the window's own connection (Xwayland, which emulates a mode for the
// client that asks and scales its full-screen window to the output), the
// mode is asked there and kept until that connection closes; the caller
// holds the connection's lock.
OutputPlace take_the_output(bool switch_to_640x480, Display *windows_own = nullptr);
// Gives the output the desktop's mode back, if switched, and only while it
// shows what the program set; a change made meanwhile by the user, the
// desktop or another instance stands.
void give_the_output_back();
// Switches the output to 640x480 again after it was given back, if it still
// shows the mode given back; whether it did.
bool switch_the_output_again();
// Whether the output is switched, or its switch asked: safe in a signal handler.
bool output_switched();

// --- The guard (xguard.cpp, X only) ---------------------------------------------
// A process of its own, out of the program's process group and holding none of
// its standard streams, that gives the output back should the program die
// without doing it (a crash, kill -9). Started before any thread exists.
void start_the_guard();
// Tells it what the program has switched now; nullptr: nothing.
struct OutputSwitch;
void tell_the_guard(const OutputSwitch *now);

// Full screen: the window covers the output. Where a window manager runs, it
// is asked to show the window full screen (and no input is grabbed, so its
// keys go on working); where none runs, the window is put above everything
// at the output's place and takes the keyboard's focus. While the output is
// switched, it follows the focus: the desktop's mode while another window has
// it, 640x480 again once the cube has it back.
void cover_the_output(unsigned long window, OutputPlace place, bool managed);
// The cube's output for full screen: switched through RandR on a connection
// of its own; under Xwayland, its emulated mode asked on the library's.
OutputPlace full_screen_output(bool xwayland);
// Whether a window manager runs on the display (EWMH's check window).
bool window_manager_runs();
// The size the window has been given, {0, 0} if it is not full screen; asked
// of the X server at most ten times a second, with who has the focus.
struct WindowSize {
    int width = 0, height = 0;
};
WindowSize filled_window_size();
// Whether another program destroyed the window: heard at once on a
// connection of the program's own, or seen with its size. Asked at the end
// of every frame, before the next one draws: the frame loop then ends, and
// the program with one line.
bool window_lost();
// Gives the output back and ends the process at once, status 1: with the
// window gone, the libraries' own clean-up would fail on it, and the X server
// takes back everything else the connection held.
[[noreturn]] void end_without_the_window();
// The program's icon for the windows the library makes, in place of the
// library's own: set before the display opens.
void use_the_programs_icon();
// Makes the window the program's own for the desktop: its title in UTF-8
// (_NET_WM_NAME), its icon (_NET_WM_ICON), its process (_NET_WM_PID) and
// machine (WM_CLIENT_MACHINE), and no group leader that does not exist.
void own_the_window(unsigned long window);
// Whether Escape is down on the keyboard now, while the program's window has
// the keyboard's focus: asked of the X server once, as the frames begin.
bool escape_down_in_the_window();

// --- Scene (scene.cpp): called once per frame, in this order -------------------
void camera();      // projection, then clear the frame
void oggetto();     // draw the cube at rquad with tex, then show the frame
void rotazione();   // advance rquad by one degree, wrapping 359 -> 0

// --- Texture (texture.cpp) -----------------------------------------------------
void setup_textures();  // rebuild tex from TEXTURE_FILE, for the next frame
// Asks the first look at TEXTURE_FILE during start-up, so that the first
// frame's setup_textures() can take it and frame 2 shows the picture.
void ask_first_look();

// --- The frame rate on request (framerate.cpp) ---------------------------------
// Set to 1, a line like glxgears's on standard output every 5 s.
constexpr const char *FPS_VARIABLE = "TRANSLUCENT_CUBE_FPS";
constexpr long long FPS_PERIOD_NS = 5'000'000'000;  // 5 s
void count_frame();  // once a frame: counts it, and says the rate each period if asked

// --- The installed sample texture (sample.cpp) ---------------------------------
// Where the sample texture installed with the program lies (under the prefix
// the program itself was installed to), or nullptr when there is none.
const char *installed_sample();
