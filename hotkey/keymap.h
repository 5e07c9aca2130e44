// SPDX-License-Identifier: Apache-2.0
// Translation of hot keys given in the Carbon convention (virtual key code
// and modifier mask) into X11 terms (key symbol and modifier mask). Pure
// functions without a display connection, so the table can be checked alone.
#pragma once

#include <cstdint>
#include <vector>

namespace hotkey {

// The X modifier bits that matter for hot keys, as a display maps them.
// The defaults are those of a stock X server; modifier_bits_from_mapping()
// refines them from the server's modifier mapping.
struct ModifierBits {
  unsigned shift = 1u << 0;      // ShiftMask
  unsigned caps_lock = 1u << 1;  // LockMask
  unsigned control = 1u << 2;    // ControlMask
  unsigned alt = 1u << 3;        // Mod1Mask
  unsigned num_lock = 0;         // none known until the mapping is read
  unsigned super = 1u << 6;      // Mod4Mask
};

// Key symbol for a Carbon virtual key code (ANSI letters, digits and
// punctuation, function keys F1-F20, arrows, editing keys, keypad), or 0
// when the code has no X equivalent here.
unsigned long keysym_for_key_code(std::uint32_t key_code);

// X modifier mask for a Carbon modifier mask: command -> Super, option ->
// Alt, control -> Control, shift -> Shift (either side). False when the mask
// holds any other bit, which no X grab could honour.
bool x_modifiers_for(std::uint32_t carbon_modifiers, const ModifierBits& bits,
                     unsigned* x_modifiers);

// The lock states a grab must cover so the shortcut works whether NumLock
// and CapsLock are on or off: the masks to add to the shortcut's own mask,
// starting with 0, without duplicates.
std::vector<unsigned> lock_variants(const ModifierBits& bits);

// The modifiers of a key event that decide which hot key it is: the state
// without lock bits, pointer buttons and the modifiers no hot key uses.
unsigned shortcut_state(unsigned x_state, const ModifierBits& bits);

// Reads the modifier bits from a modifier mapping given as the key symbols
// on each of the eight modifiers (Shift, Lock, Control, Mod1 ... Mod5).
// Modifiers not found keep their defaults; NumLock stays 0 when unmapped.
ModifierBits modifier_bits_from_mapping(const std::vector<std::vector<unsigned long>>& keysyms);

}  // namespace hotkey
