// SPDX-License-Identifier: Apache-2.0
#include "keymap.h"

#include <X11/keysym.h>

#include <algorithm>

namespace hotkey {

namespace {

// Turns a Carbon key code and modifier mask into the X key symbol and modifier mask of the same
// shortcut, and reduces the state of an X key event to a mask comparable with the result. The
// functions share no mutable state; what varies between displays travels in a ModifierBits value.
// That value comes from the server's modifier mapping first, and is then passed to the modifier
// translation, the lock variants and the event reduction. All three need the same value, or a
// computed mask and a reduced event state may differ for the same keys.
struct KeyEntry {
  std::uint32_t key_code;
  unsigned long keysym;
};

// Carbon virtual key codes name physical positions of the US ANSI layout;
// they are mapped to the symbols printed on those keys, so on other layouts
// the shortcut follows the labelled key.
constexpr KeyEntry kKeyTable[] = {
    {0x00, XK_a}, {0x01, XK_s}, {0x02, XK_d}, {0x03, XK_f}, {0x04, XK_h},
    {0x05, XK_g}, {0x06, XK_z}, {0x07, XK_x}, {0x08, XK_c}, {0x09, XK_v},
    {0x0B, XK_b}, {0x0C, XK_q}, {0x0D, XK_w}, {0x0E, XK_e}, {0x0F, XK_r},
    {0x10, XK_y}, {0x11, XK_t}, {0x12, XK_1}, {0x13, XK_2}, {0x14, XK_3},
    {0x15, XK_4}, {0x16, XK_6}, {0x17, XK_5}, {0x18, XK_equal}, {0x19, XK_9},
    {0x1A, XK_7}, {0x1B, XK_minus}, {0x1C, XK_8}, {0x1D, XK_0},
    {0x1E, XK_bracketright}, {0x1F, XK_o}, {0x20, XK_u}, {0x21, XK_bracketleft},
    {0x22, XK_i}, {0x23, XK_p}, {0x24, XK_Return}, {0x25, XK_l}, {0x26, XK_j},
    {0x27, XK_apostrophe}, {0x28, XK_k}, {0x29, XK_semicolon}, {0x2A, XK_backslash},
    {0x2B, XK_comma}, {0x2C, XK_slash}, {0x2D, XK_n}, {0x2E, XK_m},
    {0x2F, XK_period}, {0x30, XK_Tab}, {0x31, XK_space}, {0x32, XK_grave},
    {0x33, XK_BackSpace}, {0x35, XK_Escape},
    // Keypad.
    {0x41, XK_KP_Decimal}, {0x43, XK_KP_Multiply}, {0x45, XK_KP_Add},
    {0x47, XK_Clear}, {0x4B, XK_KP_Divide}, {0x4C, XK_KP_Enter},
    {0x4E, XK_KP_Subtract}, {0x51, XK_KP_Equal}, {0x52, XK_KP_0},
    {0x53, XK_KP_1}, {0x54, XK_KP_2}, {0x55, XK_KP_3}, {0x56, XK_KP_4},
    {0x57, XK_KP_5}, {0x58, XK_KP_6}, {0x59, XK_KP_7}, {0x5B, XK_KP_8},
    {0x5C, XK_KP_9},
    // Function and navigation keys.
    {0x7A, XK_F1}, {0x78, XK_F2}, {0x63, XK_F3}, {0x76, XK_F4}, {0x60, XK_F5},
    {0x61, XK_F6}, {0x62, XK_F7}, {0x64, XK_F8}, {0x65, XK_F9}, {0x6D, XK_F10},
    {0x67, XK_F11}, {0x6F, XK_F12}, {0x69, XK_F13}, {0x6B, XK_F14},
    {0x71, XK_F15}, {0x6A, XK_F16}, {0x40, XK_F17}, {0x4F, XK_F18},
    {0x50, XK_F19}, {0x5A, XK_F20}, {0x72, XK_Help}, {0x73, XK_Home},
    {0x74, XK_Prior}, {0x75, XK_Delete}, {0x77, XK_End}, {0x79, XK_Next},
    {0x7B, XK_Left}, {0x7C, XK_Right}, {0x7D, XK_Down}, {0x7E, XK_Up},
};

// Carbon modifier bits.
constexpr std::uint32_t kCommand = 1u << 8;
constexpr std::uint32_t kShift = 1u << 9;
constexpr std::uint32_t kOption = 1u << 11;
constexpr std::uint32_t kControl = 1u << 12;
constexpr std::uint32_t kRightShift = 1u << 13;
constexpr std::uint32_t kRightOption = 1u << 14;
constexpr std::uint32_t kRightControl = 1u << 15;

constexpr unsigned kLockMask = 1u << 1;
constexpr unsigned kAllModifiers = 0xFFu;  // Shift, Lock, Control, Mod1-Mod5

// The zero test keeps the default b from matching empty (zero) entries in the list.
bool holds(const std::vector<unsigned long>& keysyms, unsigned long a, unsigned long b = 0) {
  return std::any_of(keysyms.begin(), keysyms.end(),
                     [&](unsigned long k) { return k != 0 && (k == a || k == b); });
}

}  // namespace

unsigned long keysym_for_key_code(std::uint32_t key_code) {
  for (const KeyEntry& e : kKeyTable)
    if (e.key_code == key_code) return e.keysym;
  // Failure shows in the symbol, not the code: key code 0 is valid and gives XK_a.
  return 0;
}

bool x_modifiers_for(std::uint32_t carbon_modifiers, const ModifierBits& bits,
                     unsigned* x_modifiers) {
  constexpr std::uint32_t known =
      kCommand | kShift | kOption | kControl | kRightShift | kRightOption | kRightControl;
  // Refused before anything is written, so *x_modifiers keeps its old value on false.
  if (carbon_modifiers & ~known) return false;
  unsigned mask = 0;
  if (carbon_modifiers & kCommand) mask |= bits.super;
  // Left and right bits fold into one X bit. With default bits, command plus shift (0x300) gives
  // 0x40 | 0x01 = 0x41, and an empty mask gives 0 and succeeds.
  if (carbon_modifiers & (kShift | kRightShift)) mask |= bits.shift;
  if (carbon_modifiers & (kOption | kRightOption)) mask |= bits.alt;
  if (carbon_modifiers & (kControl | kRightControl)) mask |= bits.control;
  *x_modifiers = mask;
  return true;
}

std::vector<unsigned> lock_variants(const ModifierBits& bits) {
  std::vector<unsigned> variants;
  // With num_lock 0x10 and caps_lock 0x02 the result is 0, 0x10, 0x02, 0x12. With num_lock 0 the
  // candidates repeat and only 0 and 0x02 remain.
  for (unsigned m : {0u, bits.num_lock, bits.caps_lock, bits.num_lock | bits.caps_lock})
    if (std::find(variants.begin(), variants.end(), m) == variants.end()) variants.push_back(m);
  return variants;
}

unsigned shortcut_state(unsigned x_state, const ModifierBits& bits) {
  // With num_lock 0x10, state 0x151 loses button bit 0x100 and then 0x10, leaving 0x41. Other Mod
  // bits stay, so holding such a modifier gives a different state.
  return x_state & kAllModifiers & ~(kLockMask | bits.num_lock | bits.caps_lock);
}

ModifierBits modifier_bits_from_mapping(const std::vector<std::vector<unsigned long>>& keysyms) {
  ModifierBits bits;
  bool alt_found = false, super_found = false;
  // Row i stands for bit 1 << i; rows missing from a shorter list leave the defaults in place.
  for (std::size_t i = 0; i < keysyms.size() && i < 8; ++i) {
    const unsigned bit = 1u << i;
    const auto& syms = keysyms[i];
    if (holds(syms, XK_Num_Lock) && bits.num_lock == 0) bits.num_lock = bit;
    if (i == 0 || i == 2) continue;  // Shift and Control are fixed
    // Unlike the others, a later row overrides an earlier one here.
    if (holds(syms, XK_Caps_Lock)) bits.caps_lock = bit;
    if (i < 3) continue;  // Alt and Super live on Mod1-Mod5
    // The first matching row wins. A flag records it because the default bit is already nonzero,
    // whereas num_lock can use 0 as its own "not found" mark.
    if (!alt_found && holds(syms, XK_Alt_L, XK_Alt_R)) { bits.alt = bit; alt_found = true; }
    if (!super_found && holds(syms, XK_Super_L, XK_Super_R)) { bits.super = bit; super_found = true; }
  }
  return bits;
}

}  // namespace hotkey
