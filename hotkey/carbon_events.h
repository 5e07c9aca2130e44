// SPDX-License-Identifier: Apache-2.0
// The small slice of the Carbon Event Manager that the hotkey natives use.
//
// On macOS the real framework provides all of it. Elsewhere this header
// declares the same operations, types and constants, and x11_events.cpp
// implements them on top of X11 passive key grabs, so the registration and
// dispatch code is the same on both platforms.
#pragma once

#ifdef __APPLE__
#include <Carbon/Carbon.h>
#else

#include <cstddef>
#include <cstdint>

using OSStatus = std::int32_t;
using OSType = std::uint32_t;
using UInt32 = std::uint32_t;
using ItemCount = unsigned long;
using ByteCount = unsigned long;
using OptionBits = std::uint32_t;
using EventParamName = OSType;
using EventParamType = OSType;

// Opaque handles; their layouts live in the implementation only.
using EventTargetRef = struct OpaqueEventTargetRef*;
using EventHandlerRef = struct OpaqueEventHandlerRef*;
using EventHandlerCallRef = struct OpaqueEventHandlerCallRef*;
using EventRef = struct OpaqueEventRef*;
using EventHotKeyRef = struct OpaqueEventHotKeyRef*;

using EventHandlerProcPtr = OSStatus (*)(EventHandlerCallRef, EventRef, void*);
using EventHandlerUPP = EventHandlerProcPtr;

struct EventTypeSpec {
  OSType eventClass;
  UInt32 eventKind;
};

// Identifies a hot key to its handler: 8 bytes, signature then id.
struct EventHotKeyID {
  OSType signature;
  UInt32 id;
};
static_assert(sizeof(EventHotKeyID) == 8, "hot-key identifier must be 8 bytes");

// Status codes.
constexpr OSStatus noErr = 0;
constexpr OSStatus paramErr = -50;
constexpr OSStatus eventInternalErr = -9868;
constexpr OSStatus eventParameterNotFoundErr = -9870;
constexpr OSStatus eventNotHandledErr = -9874;
constexpr OSStatus eventHotKeyExistsErr = -9878;
constexpr OSStatus eventHotKeyInvalidErr = -9879;

// Event classes, kinds, parameter names and types (four-character codes).
constexpr OSType kEventClassKeyboard = 0x6B657962;      // 'keyb'
constexpr UInt32 kEventHotKeyPressed = 5;
constexpr UInt32 kEventHotKeyReleased = 6;
constexpr EventParamName kEventParamDirectObject = 0x2D2D2D2D;  // '----'
constexpr EventParamType typeEventHotKeyID = 0x686B6964;        // 'hkid'

// Modifier mask bits of a hot key.
constexpr UInt32 cmdKey = 1u << 8;
constexpr UInt32 shiftKey = 1u << 9;
constexpr UInt32 alphaLock = 1u << 10;
constexpr UInt32 optionKey = 1u << 11;
constexpr UInt32 controlKey = 1u << 12;
constexpr UInt32 rightShiftKey = 1u << 13;
constexpr UInt32 rightOptionKey = 1u << 14;
constexpr UInt32 rightControlKey = 1u << 15;

// The one target that receives the application's events.
EventTargetRef GetApplicationEventTarget();

// Installs a handler for the listed event types on a target. The handler is
// called on the library's own event thread, never on the registering one.
OSStatus InstallEventHandler(EventTargetRef inTarget, EventHandlerUPP inHandler,
                             ItemCount inNumTypes, const EventTypeSpec* inList,
                             void* inUserData, EventHandlerRef* outRef);

// Registers a system-wide hot key (virtual key code and modifier mask).
OSStatus RegisterEventHotKey(UInt32 inHotKeyCode, UInt32 inHotKeyModifiers,
                             EventHotKeyID inHotKeyID, EventTargetRef inTarget,
                             OptionBits inOptions, EventHotKeyRef* outRef);

// Removes a hot key; the reference is invalid afterwards.
OSStatus UnregisterEventHotKey(EventHotKeyRef inHotKey);

// Reads one parameter of an event into the caller's buffer.
OSStatus GetEventParameter(EventRef inEvent, EventParamName inName,
                           EventParamType inDesiredType, EventParamType* outActualType,
                           ByteCount inBufferSize, ByteCount* outActualSize, void* outData);

#endif
