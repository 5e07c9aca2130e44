// SPDX-License-Identifier: Apache-2.0
// The self-test routines of visiontest: the finders and the visual event
// manager over the pictures under testdata/ (relative to the working
// directory). Results go to standard output and testdata/results/.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "vision/event_manager.h"

namespace vision::selftest {

// "testdata/images/<screen>-screen.png"
std::string screen_image_path(int screen);
// "testdata/images/<screen>-target-<target>.png"
std::string target_image_path(int screen, int target);
// "testdata/results/<screen>-[<tag>]-target-<target>.png"
std::string result_image_path(int screen, int target, std::string tag);

// Every picture the routines below read, in the order they read them.
std::vector<std::string> input_paths();

// Each routine returns false when it could not do its work with its inputs
// (the library has said why on standard error).

// Faces in the left half of testdata/faces.jpg, one "Face: x,y,w,h" line
// each; false when the face cascade could not be loaded.
bool test_face_finder();
// Changes of testdata/after.png against testdata/before.png in (150, 100, 500, 500).
bool test_change_finder();
// Five observers over testdata/frames/1.png .. 20.png, printing the events.
bool test_sem();
// The four targets of screen 1, on the whole screen and on its left half,
// saving each annotated result; false when one was not saved.
bool test_finder();

// One event line: kind word (none for an unknown kind), " @ (x , y , w , h ) ",
// " --> handler <n>", newline.
void print_event(std::ostream& out, const Event& event);

}  // namespace vision::selftest
