// One output's switch: what the program set on its CRTC, the desktop's mode it
// replaced, and the rule by which it is given back, shared by the program and
// its guard process.
#pragma once

typedef struct _XDisplay Display;  // Xlib's connection to an X server

// What the program set on the cube's output, in RandR's ids. Plain data, so
// that it can go down the guard's pipe in one write.
struct OutputSwitch {
    unsigned long output = 0, crtc = 0;
    unsigned long desktop = 0;  // the desktop's mode on that CRTC, given back at the end
    unsigned long small = 0;    // the 640x480 mode the program set there
    int x = 0, y = 0;           // where the CRTC's picture lay at the switch; the user may move it since
    unsigned short rotation = 1;
    int outputs = 0;            // the outputs the CRTC drives
    static constexpr int MOST_OUTPUTS = 8;
    unsigned long output_list[MOST_OUTPUTS] = {};
    long owner = 0;             // the program's process, as the output's claim names it
};

// What a give-back found, and did.
enum class GiveBack {
    given,     // the CRTC stood as set: the desktop's mode is back
    changed,   // the CRTC no longer shows what was set: the change stands
    anothers,  // another instance switched it since: its to give back
    refused,   // the server refused, said on standard error with the command to run
};

// Gives the desktop's mode back to the switch's CRTC, under the rule: only if
// it still shows exactly what was set (the small mode, turned and driving the
// same outputs), read from the server now, and only if no other instance has
// claimed it since; at the place the CRTC has now, which the user may have
// moved. The screen grows first where the desktop's mode no longer fits it.
// Touches no other CRTC.
GiveBack give_back_on(Display *display, const OutputSwitch &what);

// Errors on `display` are counted for the requests it runs, not handed to the
// process's handler; installed once, with no other thread using `display`.
void watch_errors_on(Display *display);
