// The keys of `trimel play` and what each one asks for. Pure functions, any thread.
#pragma once

#include "play_window.h"

enum class PlayAction {
    None,
    TogglePause,
    StepForward,
    StepBack,
    KeyFrameForward,
    KeyFrameBack,
    Faster,
    Slower,
    FirstFrame,
    Sound,  // the channel is in PlayKey::channel
    ToggleMute,
    Capture,
    ToggleGps,
    Quit,
};

struct PlayKey {
    PlayAction action = PlayAction::None;
    int channel = 0;
};

// What a key press asks for; PlayAction::None for keys without a meaning.
PlayKey ActionForKey(const PlayWindowEvent &key);

// The lines of --help that list the keys.
const char *PlayKeysHelp();
