#include "play_keys.h"

#include <X11/keysym.h>

namespace {

PlayKey Action(PlayAction action, int channel = 0) { return {action, channel}; }

// Keys named by their symbol: the same whatever the keyboard layout puts beside them.
PlayKey ActionForSymbol(unsigned long keysym, bool shift) {
    switch (keysym) {
        case XK_space:
            return Action(PlayAction::TogglePause);
        case XK_Right:
        case XK_KP_Right:
            return Action(shift ? PlayAction::KeyFrameForward : PlayAction::StepForward);
        case XK_Left:
        case XK_KP_Left:
            return Action(shift ? PlayAction::KeyFrameBack : PlayAction::StepBack);
        case XK_Home:
        case XK_KP_Home:
            return Action(PlayAction::FirstFrame);
        case XK_KP_Add:
            return Action(PlayAction::Faster);
        case XK_KP_Subtract:
            return Action(PlayAction::Slower);
        case XK_m:
            return Action(PlayAction::ToggleMute);
        case XK_s:
            return Action(PlayAction::Capture);
        case XK_g:
            return Action(PlayAction::ToggleGps);
        case XK_q:
            return Action(PlayAction::Quit);
        default:
            return Action(PlayAction::None);
    }
}

// Keys named by the character they type: '+' needs Shift on many layouts, digits come from
// the main row or the keypad.
PlayKey ActionForText(char text) {
    if (text >= '0' && text <= '9') return Action(PlayAction::Sound, text - '0');
    if (text == '+' || text == '=') return Action(PlayAction::Faster);
    if (text == '-') return Action(PlayAction::Slower);
    return Action(PlayAction::None);
}

}  // namespace

PlayKey ActionForKey(const PlayWindowEvent &key) {
    const PlayKey byText = ActionForText(key.text);
    if (byText.action != PlayAction::None) return byText;
    return ActionForSymbol(key.keysym, key.shift);
}

const char *PlayKeysHelp() {
    return "keys:\n"
           "  space            pause / resume\n"
           "  Right / Left     one frame forward / back (back goes to the previous key frame)\n"
           "  Shift+Right/Left one key frame forward / back\n"
           "  + / -            faster / slower: 1/8, 1/4, 1/2, 1, 2, 4 ... 64 times\n"
           "  Home             first frame\n"
           "  0-9              sound of that channel\n"
           "  m                mute / sound on again\n"
           "  s                capture every channel to JPEG in the current folder\n"
           "                   (trimel-chN-YYYYMMDD-HHMMSS.mmm.jpg, the recording's UTC time)\n"
           "  g                show / hide the GPS position and speed\n"
           "  q                quit (as does closing the window)\n";
}
