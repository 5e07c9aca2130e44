// SPDX-License-Identifier: Apache-2.0
// The translation of Carbon hot keys into X key symbols and modifier masks.
#include "keymap.h"

#include <gtest/gtest.h>

#include <set>

// After gtest: X.h defines macros (None, ...) that clash with its names.
#include <X11/X.h>
#include <X11/keysym.h>

using hotkey::ModifierBits;

// Carbon key codes follow no alphabetical or numerical order (0x0B is b but 0x08 is c, 0x17 is 5
// but 0x16 is 6), so neighbouring codes say nothing about each other and each needs its own table
// entry.
TEST(HotkeyKeymap, TranslatesNamedKeys) {
  struct Case {
    unsigned key_code;
    unsigned long keysym;
  } cases[] = {
      {0x00, XK_a},      {0x0B, XK_b},      {0x08, XK_c},      {0x10, XK_y},
      {0x06, XK_z},      {0x1D, XK_0},      {0x12, XK_1},      {0x17, XK_5},
      {0x16, XK_6},      {0x19, XK_9},      {0x7A, XK_F1},     {0x60, XK_F5},
      {0x6F, XK_F12},    {0x5A, XK_F20},    {0x31, XK_space},  {0x24, XK_Return},
      {0x35, XK_Escape}, {0x30, XK_Tab},    {0x7B, XK_Left},   {0x7C, XK_Right},
      {0x7D, XK_Down},   {0x7E, XK_Up},     {0x33, XK_BackSpace}, {0x75, XK_Delete},
      {0x52, XK_KP_0},   {0x4C, XK_KP_Enter},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hotkey::keysym_for_key_code(c.key_code), c.keysym) << "key code " << c.key_code;
}

TEST(HotkeyKeymap, CoversEveryLetterDigitAndFunctionKeyOnce) {
  std::set<unsigned long> seen;
  for (unsigned code = 0; code < 0x80; ++code) {
    const unsigned long sym = hotkey::keysym_for_key_code(code);
    // Zero means no symbol and many codes may share it; without the skip the second such code
    // would count as a duplicate.
    if (sym == 0) continue;
    EXPECT_TRUE(seen.insert(sym).second) << "symbol " << sym << " twice";
  }
  // X numbers the letters, digits and function keys in unbroken runs, so plain loops over the
  // symbols find any gap.
  for (unsigned long s = XK_a; s <= XK_z; ++s) EXPECT_TRUE(seen.count(s)) << "letter " << s;
  for (unsigned long s = XK_0; s <= XK_9; ++s) EXPECT_TRUE(seen.count(s)) << "digit " << s;
  for (unsigned long s = XK_F1; s <= XK_F20; ++s) EXPECT_TRUE(seen.count(s)) << "F key " << s;
}

TEST(HotkeyKeymap, UnknownKeyCodesHaveNoSymbol) {
  // The last two codes lie beyond the 0x00 to 0x7F range walked above, so the lookup has to cope
  // with any number, not just 7-bit ones.
  for (unsigned code : {0x0Au, 0x34u, 0x36u, 0x37u, 0x38u, 0x39u, 0x7Fu, 0x80u, 0xFFFFu})
    EXPECT_EQ(hotkey::keysym_for_key_code(code), 0u) << "key code " << code;
}

TEST(HotkeyKeymap, TranslatesModifierMasks) {
  // Left and right variants fold into one X bit, so both controls still give a single ControlMask.
  // One unsupported bit refuses the whole mask: 0x1000 alone is valid, 0x1000 | 0x0001 is not.
  const ModifierBits bits;  // a stock server
  struct Case {
    unsigned carbon;
    bool valid;
    unsigned x;
  } cases[] = {
      {0, true, 0},
      {0x0100, true, Mod4Mask},                       // command
      {0x0200, true, ShiftMask},                      // shift
      {0x0800, true, Mod1Mask},                       // option
      {0x1000, true, ControlMask},                    // control
      {0x2000, true, ShiftMask},                      // right shift
      {0x4000, true, Mod1Mask},                       // right option
      {0x8000, true, ControlMask},                    // right control
      {0x1000 | 0x8000, true, ControlMask},           // both controls
      {0x0100 | 0x0200 | 0x0800 | 0x1000, true, Mod4Mask | ShiftMask | Mod1Mask | ControlMask},
      {0x0400, false, 0},                             // caps lock is no hot-key modifier
      {0x1000 | 0x0001, false, 0},                    // mouse button state
      {0x10000, false, 0},
  };
  for (const Case& c : cases) {
    // A start value that no case expects shows up a call that returns true without writing its
    // result, which matters most for the empty mask, where 0 must be stored. After a refusal the
    // value is not checked.
    unsigned x = 12345;
    EXPECT_EQ(hotkey::x_modifiers_for(c.carbon, bits, &x), c.valid) << std::hex << c.carbon;
    if (c.valid) {
      EXPECT_EQ(x, c.x) << std::hex << c.carbon;
    }
  }
}

TEST(HotkeyKeymap, ModifiersFollowTheServersMapping) {
  ModifierBits bits;
  bits.alt = Mod3Mask;
  bits.super = Mod5Mask;
  unsigned x = 0;
  // Command follows the super bit and option the alt bit, so the result is 0x80 | 0x20 = 0xA0,
  // with nothing left of the default Mod4 and Mod1.
  ASSERT_TRUE(hotkey::x_modifiers_for(0x0100 | 0x0800, bits, &x));
  EXPECT_EQ(x, Mod5Mask | Mod3Mask);
}

TEST(HotkeyKeymap, ReadsLockAndModifierBitsFromTheMapping) {
  // A stock server: NumLock on Mod2, AltGr (ISO_Level3_Shift) on Mod5,
  // which must not be taken for a lock.
  std::vector<std::vector<unsigned long>> stock = {
      {XK_Shift_L, XK_Shift_R}, {XK_Caps_Lock},          {XK_Control_L, XK_Control_R},
      {XK_Alt_L, XK_Meta_L},    {XK_Num_Lock},           {},
      {XK_Super_L, XK_Super_R, XK_Hyper_L}, {XK_ISO_Level3_Shift, XK_Mode_switch}};
  // Rows come in X's modifier order (Shift, Lock, Control, Mod1 to Mod5), and row i stands for bit
  // 1 << i. Num_Lock in row 4 thus gives 0x10, which is Mod2Mask. The empty row 5 has to stay in
  // place, or the rows after it would shift by one bit.
  ModifierBits bits = hotkey::modifier_bits_from_mapping(stock);
  EXPECT_EQ(bits.num_lock, Mod2Mask);
  EXPECT_EQ(bits.caps_lock, LockMask);
  EXPECT_EQ(bits.alt, Mod1Mask);
  EXPECT_EQ(bits.super, Mod4Mask);

  // Rearranged: NumLock on Mod5, Alt on Mod2, Super on Mod3.
  std::vector<std::vector<unsigned long>> moved = {
      {XK_Shift_L}, {XK_Caps_Lock}, {XK_Control_L}, {}, {XK_Alt_R}, {XK_Super_L}, {},
      {XK_Num_Lock}};
  // Alt_R in row 4 and Super_L in row 5 give 0x10 and 0x20, so a right-hand key alone is enough to
  // place a modifier, and the found bit replaces the default.
  bits = hotkey::modifier_bits_from_mapping(moved);
  EXPECT_EQ(bits.num_lock, Mod5Mask);
  EXPECT_EQ(bits.alt, Mod2Mask);
  EXPECT_EQ(bits.super, Mod3Mask);

  // No NumLock key at all.
  bits = hotkey::modifier_bits_from_mapping({{XK_Shift_L}, {XK_Caps_Lock}, {XK_Control_L}});
  // The mapping may have fewer than eight rows. A missing NumLock becomes 0, meaning no such lock,
  // while a missing Alt falls back to Mod1.
  EXPECT_EQ(bits.num_lock, 0u);
  EXPECT_EQ(bits.alt, Mod1Mask);  // defaults kept
}

// An X grab matches the modifier state exactly, so a hot key has to be grabbed once per lock state
// to work with NumLock or CapsLock on. The vectors are compared in order, with the lock-free state
// first.
TEST(HotkeyKeymap, LockVariantsCoverEveryLockState) {
  ModifierBits bits;
  bits.num_lock = Mod2Mask;
  EXPECT_EQ(hotkey::lock_variants(bits),
            (std::vector<unsigned>{0, Mod2Mask, LockMask, Mod2Mask | LockMask}));
  // Combining a zero bit as usual would list 0 and LockMask twice each; the expected list holds
  // each state once.
  bits.num_lock = 0;  // unmapped: only CapsLock varies
  EXPECT_EQ(hotkey::lock_variants(bits), (std::vector<unsigned>{0, LockMask}));
}

TEST(HotkeyKeymap, ShortcutStateIgnoresLocksAndButtons) {
  ModifierBits bits;
  bits.num_lock = Mod2Mask;
  // In numbers, 0x04 | 0x10 | 0x02 | 0x100 comes down to 0x04: both locks and the mouse button
  // drop out and Control stays.
  EXPECT_EQ(hotkey::shortcut_state(ControlMask | Mod2Mask | LockMask | Button1Mask, bits),
            static_cast<unsigned>(ControlMask));
  // Mod5 is no lock in this mapping, so it stays in the state, and a press with it held differs
  // from the same shortcut without it.
  EXPECT_EQ(hotkey::shortcut_state(ShiftMask | Mod4Mask | Mod5Mask, bits),
            static_cast<unsigned>(ShiftMask | Mod4Mask | Mod5Mask));
}
