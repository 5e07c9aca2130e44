// make_testdata: draws the pictures under testdata/ that visiontest and the
// tests read. Everything is drawn from code (plus the public-domain astronaut
// photograph for the faces), so the pictures can be rebuilt and reviewed.
//
//   make_testdata ASTRONAUT_PNG OUTPUT_DIR
//   make_testdata --check ASTRONAUT_PNG TESTDATA_DIR
//
// The second form compares the committed pictures with what it would draw.
// OUTPUT_DIR receives faces.jpg, before.png, after.png, advanced.png,
// firewire.png, frames/1.png .. frames/20.png and images/1-screen.png with
// images/1-target-1.png .. 1-target-4.png. The photograph is
// testdata/astronaut.png.
#include <array>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

using cv::Mat;
using cv::Point;
using cv::Rect;
using cv::Scalar;
using cv::Size;

// Colours, blue-green-red.
const Scalar kWindow(236, 236, 236);
const Scalar kWhite(255, 255, 255);
const Scalar kText(40, 40, 40);
const Scalar kGreyText(120, 120, 120);
const Scalar kBorder(150, 150, 150);
const Scalar kSelection(214, 160, 60);

// Shared by the drawing in text() and the measuring in centred_text() and menu_bar(); measured
// widths hold only while both sides use the same face.
const int kFont = cv::FONT_HERSHEY_SIMPLEX;

// ---------------------------------------------------------------------------
// Drawing primitives

void vgradient(Mat& img, Rect r, Scalar top, Scalar bottom) {
  // The clip comes before the colour ramp is worked out, so a rectangle that sticks out of the
  // picture runs through the full ramp over its visible rows. A rectangle wholly outside becomes
  // empty and the loop draws nothing.
  r &= Rect(0, 0, img.cols, img.rows);
  for (int y = 0; y < r.height; ++y) {
    // t runs from 0 on the first row to 1 on the last, so both end colours really occur: in a
    // 24-row title bar, row 0 gets t = 0 and row 23 gets 23/23 = 1. A single row would divide by
    // zero and takes the top colour instead.
    const double t = r.height > 1 ? static_cast<double>(y) / (r.height - 1) : 0.0;
    cv::line(img, Point(r.x, r.y + y), Point(r.x + r.width - 1, r.y + y), top * (1.0 - t) + bottom * t, 1,
             cv::LINE_8);
  }
}

void fill(Mat& img, Rect r, Scalar colour) { cv::rectangle(img, r, colour, cv::FILLED, cv::LINE_8); }

// The outline lies inside r, because cv::rectangle with two points includes both corners. Rect(4,
// 20, 56, 26) is framed from x 4 to 59 and y 20 to 45, the same pixels that fill() covers.
void frame_rect(Mat& img, Rect r, Scalar colour) {
  cv::rectangle(img, Point(r.x, r.y), Point(r.x + r.width - 1, r.y + r.height - 1), colour, 1, cv::LINE_8);
}

void text(Mat& img, const std::string& s, Point baseline_left, double scale = 0.45, Scalar colour = kText,
          int thickness = 1) {
  cv::putText(img, s, baseline_left, kFont, scale, colour, thickness, cv::LINE_8);
}

void centred_text(Mat& img, const std::string& s, Rect r, double scale = 0.45, Scalar colour = kText,
                  int thickness = 1) {
  // getTextSize() needs this output, but the placing ignores it: only the height above the
  // baseline is centred and descenders hang lower. A text 10 high in a strip 24 high gets its
  // baseline at (24 + 10) / 2 = 17, with 7 rows free above and below. A text wider than r sticks
  // out on both sides; nothing clips it to r.
  int baseline = 0;
  const Size size = cv::getTextSize(s, kFont, scale, thickness, &baseline);
  text(img, s, Point(r.x + (r.width - size.width) / 2, r.y + (r.height + size.height) / 2), scale, colour,
       thickness);
}

// Darkens the area below and right of a window, like a compositor's shadow.
void shadow(Mat& img, Rect r) {
  // The intersection matters for a window near the edge: taking a view that reaches outside the
  // picture raises an OpenCV error.
  const Rect s = Rect(r.x + 5, r.y + 7, r.width, r.height) & Rect(0, 0, img.cols, img.rows);
  // area is a view that shares its pixels with img. convertTo() keeps the type (-1) and size, so
  // it reuses that memory and the darkening lands in img.
  Mat area = img(s);
  area.convertTo(area, -1, 0.7);
}

// A window with shadow, title bar, the three title-bar buttons and a title.
void window(Mat& img, Rect r, const std::string& title) {
  // The shadow goes first and darkens a rectangle as large as the window; the fill then covers
  // most of it, leaving a strip 5 wide on the right and 7 high at the bottom.
  shadow(img, r);
  fill(img, r, kWindow);
  vgradient(img, Rect(r.x, r.y, r.width, 24), Scalar(232, 232, 232), Scalar(204, 204, 204));
  // The title bar takes rows 0 to 23 and this line row 24, so window contents start at r.y + 25,
  // as the callers that fill the inside of a window do.
  cv::line(img, Point(r.x, r.y + 24), Point(r.x + r.width - 1, r.y + 24), kBorder, 1, cv::LINE_8);
  const std::array<Scalar, 3> lights = {Scalar(90, 95, 250), Scalar(60, 190, 250), Scalar(80, 200, 90)};
  for (int i = 0; i < 3; ++i) {
    cv::circle(img, Point(r.x + 14 + 20 * i, r.y + 12), 6, lights[i], cv::FILLED, cv::LINE_AA);
    cv::circle(img, Point(r.x + 14 + 20 * i, r.y + 12), 6, lights[i] * 0.8, 1, cv::LINE_AA);
  }
  centred_text(img, title, Rect(r.x, r.y, r.width, 24), 0.45, Scalar(60, 60, 60));
  // Drawn last so that the title bar gradient and its lower line do not cover the rim.
  frame_rect(img, r, Scalar(120, 120, 120));
}

// A push button: light gradient, dark rim, centred label.
Mat button(const std::string& label, Size size, bool default_button = false) {
  // The gradient below repaints every pixel. The result is a picture of its own, so the same
  // button can be pasted into a screen and also saved as a search target.
  Mat b(size, CV_8UC3, kWindow);
  const Rect r(0, 0, size.width, size.height);
  if (default_button)
    vgradient(b, r, Scalar(250, 190, 110), Scalar(215, 130, 40));
  else
    vgradient(b, r, Scalar(255, 255, 255), Scalar(212, 212, 212));
  frame_rect(b, r, Scalar(110, 110, 110));
  centred_text(b, label, r, 0.45, default_button ? kWhite : kText);
  return b;
}

// Copies the whole rectangle, background corners included, so the picture's background has to
// match what it is put on. It must also lie wholly inside img, or taking the view raises an OpenCV
// error.
void paste(Mat& img, const Mat& picture, Point at) { picture.copyTo(img(Rect(at, picture.size()))); }

void text_field(Mat& img, Rect r, const std::string& value) {
  fill(img, r, kWhite);
  frame_rect(img, r, kBorder);
  text(img, value, Point(r.x + 6, r.y + r.height - 7));
}

void checkbox(Mat& img, Point at, const std::string& label, bool checked) {
  const Rect box(at.x, at.y, 14, 14);
  fill(img, box, kWhite);
  frame_rect(img, box, Scalar(100, 100, 100));
  if (checked) {
    cv::line(img, Point(at.x + 3, at.y + 7), Point(at.x + 6, at.y + 11), kText, 2, cv::LINE_AA);
    cv::line(img, Point(at.x + 6, at.y + 11), Point(at.x + 11, at.y + 2), kText, 2, cv::LINE_AA);
  }
  text(img, label, Point(at.x + 22, at.y + 12));
}

// fraction is expected in 0 to 1, as nothing clamps it. The bar width is cut down to whole pixels:
// for r.width 320, the fractions 0.2, 0.5 and 0.8 give 64, 160 and 256. The frame is drawn last,
// over the ends of the bar.
void progress(Mat& img, Rect r, double fraction) {
  fill(img, r, Scalar(225, 225, 225));
  fill(img, Rect(r.x, r.y, static_cast<int>(r.width * fraction), r.height), Scalar(210, 150, 70));
  frame_rect(img, r, kBorder);
}

void status_dot(Mat& img, Point centre, Scalar colour) {
  cv::circle(img, centre, 5, colour, cv::FILLED, cv::LINE_AA);
  cv::circle(img, centre, 5, colour * 0.7, 1, cv::LINE_AA);
}

// The arrow pointer with its tip at `tip`.
void pointer(Mat& img, Point tip) {
  // Offsets from the tip, which is the point (0, 0); the arrow extends 12 pixels right and 20 down
  // from it.
  const std::vector<Point> arrow = {{0, 0}, {0, 17}, {4, 13}, {7, 20}, {10, 19}, {7, 12}, {12, 12}};
  std::vector<Point> shape;
  for (const Point& p : arrow) shape.push_back(tip + p);
  cv::fillPoly(img, std::vector<std::vector<Point>>{shape}, Scalar(20, 20, 20), cv::LINE_8);
  // The white rim keeps the dark arrow visible on dark and light ground alike.
  cv::polylines(img, std::vector<std::vector<Point>>{shape}, true, kWhite, 1, cv::LINE_8);
}

// ---------------------------------------------------------------------------
// Icons: 64 x 64 pictures, each distinct in shape and colour.

Mat icon_base(Scalar top, Scalar bottom, Scalar background = kWindow) {
  Mat icon(64, 64, CV_8UC3, background);
  Mat rounded(64, 64, CV_8UC3, background);
  vgradient(rounded, Rect(4, 4, 56, 56), top, bottom);
  // The rounded square is built as a mask: two crossing bars leave the four corners open, and a
  // circle of radius 8 fills each. The circle centres 12 and 51 reach out to 12 - 8 = 4 and 51 + 8
  // = 59, the outer edges of the bars.
  Mat mask(64, 64, CV_8UC1, Scalar(0));
  cv::rectangle(mask, Rect(4, 12, 56, 40), Scalar(255), cv::FILLED);
  cv::rectangle(mask, Rect(12, 4, 40, 56), Scalar(255), cv::FILLED);
  for (Point c : {Point(12, 12), Point(51, 12), Point(12, 51), Point(51, 51)})
    cv::circle(mask, c, 8, Scalar(255), cv::FILLED, cv::LINE_8);
  // Copies only where the mask is not zero, so the corners keep the background colour and the icon
  // blends in when it is pasted on that colour.
  rounded.copyTo(icon, mask);
  return icon;
}

Mat firewire_icon() {
  Mat icon = icon_base(Scalar(80, 190, 255), Scalar(20, 110, 230));
  const Point c(32, 34);
  cv::circle(icon, c, 5, kWhite, cv::FILLED, cv::LINE_AA);
  // Three curved prongs, each ending in an arrow head.
  cv::ellipse(icon, Point(32, 22), Size(12, 12), 0, 100, 260, kWhite, 3, cv::LINE_AA);
  cv::line(icon, c, Point(32, 12), kWhite, 3, cv::LINE_AA);
  cv::fillConvexPoly(icon, std::vector<Point>{{26, 14}, {38, 14}, {32, 6}}, kWhite, cv::LINE_AA);
  cv::ellipse(icon, Point(22, 42), Size(10, 10), 0, -60, 90, kWhite, 3, cv::LINE_AA);
  cv::line(icon, c, Point(14, 48), kWhite, 3, cv::LINE_AA);
  cv::fillConvexPoly(icon, std::vector<Point>{{10, 42}, {18, 52}, {8, 54}}, kWhite, cv::LINE_AA);
  cv::ellipse(icon, Point(42, 42), Size(10, 10), 0, 90, 240, kWhite, 3, cv::LINE_AA);
  cv::line(icon, c, Point(50, 48), kWhite, 3, cv::LINE_AA);
  cv::fillConvexPoly(icon, std::vector<Point>{{46, 52}, {54, 42}, {56, 54}}, kWhite, cv::LINE_AA);
  return icon;
}

Mat display_icon() {
  Mat icon(64, 64, CV_8UC3, kWindow);
  fill(icon, Rect(6, 10, 52, 36), Scalar(60, 60, 60));
  vgradient(icon, Rect(9, 13, 46, 30), Scalar(240, 190, 120), Scalar(160, 90, 40));
  fill(icon, Rect(27, 46, 10, 8), Scalar(150, 150, 150));
  fill(icon, Rect(18, 54, 28, 4), Scalar(110, 110, 110));
  return icon;
}

Mat sound_icon() {
  Mat icon = icon_base(Scalar(200, 200, 200), Scalar(130, 130, 130));
  cv::fillConvexPoly(icon, std::vector<Point>{{14, 26}, {22, 26}, {32, 16}, {32, 48}, {22, 38}, {14, 38}},
                     Scalar(50, 50, 50), cv::LINE_AA);
  // OpenCV measures angles from the right-hand direction, so -50 to 50 gives arcs that open away
  // from the loudspeaker.
  cv::ellipse(icon, Point(32, 32), Size(9, 9), 0, -50, 50, Scalar(50, 50, 50), 2, cv::LINE_AA);
  cv::ellipse(icon, Point(32, 32), Size(16, 16), 0, -50, 50, Scalar(50, 50, 50), 2, cv::LINE_AA);
  return icon;
}

Mat keyboard_icon() {
  Mat icon(64, 64, CV_8UC3, kWindow);
  fill(icon, Rect(4, 20, 56, 26), Scalar(215, 215, 215));
  frame_rect(icon, Rect(4, 20, 56, 26), Scalar(110, 110, 110));
  // Keys are 5 wide at a step of 6, which leaves a gap of one pixel. The middle row is shifted by
  // 2; its last key starts at 7 + 42 + 2 = 51 and still ends inside the body.
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 8; ++col)
      fill(icon, Rect(7 + col * 6 + (row == 1 ? 2 : 0), 23 + row * 7, 5, 5), kWhite);
  // Covers the gaps between the middle keys of the third row, turning them into one long space
  // bar.
  fill(icon, Rect(18, 38, 28, 5), kWhite);
  return icon;
}

Mat mouse_icon() {
  Mat icon(64, 64, CV_8UC3, kWindow);
  cv::ellipse(icon, Point(32, 34), Size(15, 22), 0, 0, 360, Scalar(245, 245, 245), cv::FILLED, cv::LINE_AA);
  cv::ellipse(icon, Point(32, 34), Size(15, 22), 0, 0, 360, Scalar(110, 110, 110), 1, cv::LINE_AA);
  cv::line(icon, Point(32, 12), Point(32, 28), Scalar(110, 110, 110), 1, cv::LINE_AA);
  cv::line(icon, Point(32, 4), Point(32, 12), Scalar(90, 90, 90), 2, cv::LINE_AA);
  return icon;
}

Mat usb_icon() {
  Mat icon = icon_base(Scalar(245, 200, 150), Scalar(200, 130, 60));
  const Scalar ink(255, 255, 255);
  cv::line(icon, Point(32, 12), Point(32, 52), ink, 3, cv::LINE_AA);
  cv::fillConvexPoly(icon, std::vector<Point>{{26, 14}, {38, 14}, {32, 6}}, ink, cv::LINE_AA);
  cv::line(icon, Point(32, 40), Point(20, 30), ink, 2, cv::LINE_AA);
  cv::line(icon, Point(20, 30), Point(20, 24), ink, 2, cv::LINE_AA);
  cv::circle(icon, Point(20, 22), 3, ink, cv::FILLED, cv::LINE_AA);
  cv::line(icon, Point(32, 34), Point(44, 26), ink, 2, cv::LINE_AA);
  fill(icon, Rect(41, 19, 6, 6), ink);
  cv::circle(icon, Point(32, 53), 4, ink, cv::FILLED, cv::LINE_AA);
  return icon;
}

Mat bluetooth_icon() {
  Mat icon(64, 64, CV_8UC3, kWindow);
  cv::ellipse(icon, Point(32, 32), Size(20, 28), 0, 0, 360, Scalar(220, 120, 30), cv::FILLED, cv::LINE_AA);
  // The order of the points matters: the sign is one open stroke that crosses itself, down to the
  // lower right, up the stem and back to the lower left. Closing the line would add a wrong edge.
  const std::vector<Point> rune = {{24, 22}, {40, 40}, {32, 48}, {32, 16}, {40, 24}, {24, 42}};
  cv::polylines(icon, std::vector<std::vector<Point>>{rune}, false, kWhite, 3, cv::LINE_AA);
  return icon;
}

Mat printer_icon() {
  Mat icon(64, 64, CV_8UC3, kWindow);
  fill(icon, Rect(18, 6, 28, 20), kWhite);
  frame_rect(icon, Rect(18, 6, 28, 20), Scalar(140, 140, 140));
  vgradient(icon, Rect(6, 24, 52, 22), Scalar(150, 150, 150), Scalar(90, 90, 90));
  fill(icon, Rect(16, 40, 32, 18), kWhite);
  frame_rect(icon, Rect(16, 40, 32, 18), Scalar(140, 140, 140));
  for (int y = 45; y < 56; y += 4) cv::line(icon, Point(20, y), Point(44, y), Scalar(170, 170, 170), 1);
  cv::circle(icon, Point(50, 30), 2, Scalar(80, 200, 80), cv::FILLED);
  return icon;
}

Mat battery_icon() {
  Mat icon(64, 64, CV_8UC3, kWindow);
  fill(icon, Rect(6, 20, 48, 24), Scalar(250, 250, 250));
  cv::rectangle(icon, Rect(6, 20, 48, 24), Scalar(70, 70, 70), 2, cv::LINE_8);
  fill(icon, Rect(54, 27, 5, 10), Scalar(70, 70, 70));
  fill(icon, Rect(10, 24, 30, 16), Scalar(90, 200, 90));
  return icon;
}

// An icon with its label below it, as a preference pane shows it: 96 x 96.
Mat icon_panel(const Mat& icon, const std::string& label) {
  // The icon has to be 64 x 64: x = 16 centres it in 96, it fills rows 4 to 67, and the label
  // strip begins at row 70.
  Mat panel(96, 96, CV_8UC3, kWindow);
  paste(panel, icon, Point(16, 4));
  centred_text(panel, label, Rect(0, 70, 96, 20), 0.42);
  return panel;
}

// ---------------------------------------------------------------------------
// The two targets of the visual events.

Mat advanced_button() { return button("Advanced...", Size(120, 30)); }

// Both firewire.png and the frames take their panel from here, so a frame that shows it holds the
// target pixel for pixel. The panel includes the label and the window-coloured margin, not just
// the icon. advanced_button() serves advanced.png in the same way.
Mat firewire_panel() { return icon_panel(firewire_icon(), "FireWire"); }

// ---------------------------------------------------------------------------
// Desktop pieces shared by the screens.

void desktop(Mat& img) {
  // Has to be the first drawing step: the screens are created without an initial value, and this
  // gradient is what gives every pixel a defined colour.
  vgradient(img, Rect(0, 0, img.cols, img.rows), Scalar(140, 100, 40), Scalar(200, 150, 70));
}

void menu_bar(Mat& img, const std::string& clock) {
  vgradient(img, Rect(0, 0, img.cols, 22), Scalar(248, 248, 248), Scalar(226, 226, 226));
  cv::line(img, Point(0, 22), Point(img.cols - 1, 22), Scalar(170, 170, 170), 1);
  // x doubles as the marker for the first entry, which is drawn bold. It only grows after that, so
  // the test against 14 holds just once.
  int x = 14;
  for (const char* item : {"Desk", "File", "Edit", "View", "Go", "Window", "Help"}) {
    int baseline = 0;
    const bool first = x == 14;
    text(img, item, Point(x, 16), 0.45, kText, first ? 2 : 1);
    // Measured with the same thickness as drawn, since a bold text is wider; 20 pixels separate
    // the entries.
    x += cv::getTextSize(item, kFont, 0.45, first ? 2 : 1, &baseline).width + 20;
  }
  text(img, clock, Point(img.cols - 90, 16));
}

void dock(Mat& img, const std::vector<Mat>& icons) {
  // Each icon takes 36 pixels plus a gap of 8, and the 12 added make both margins 10. Five icons
  // give 5 * 44 + 12 = 232, which on a screen 1024 wide starts at x 396; the icons run from 406 to
  // 617 and the dock ends at 627.
  const int width = static_cast<int>(icons.size()) * 44 + 12;
  const Rect r((img.cols - width) / 2, img.rows - 40, width, 40);
  Mat area = img(r);
  // Assigning to the view writes through to img, so the wallpaper shines through the dock. Halving
  // and adding 120 keeps each channel between 120 and about 248, so nothing saturates.
  area = area * 0.5 + Scalar(120, 120, 120);
  frame_rect(img, r, Scalar(230, 230, 230));
  for (std::size_t i = 0; i < icons.size(); ++i) {
    Mat small;
    // INTER_AREA averages the source pixels, which suits shrinking from 64 to 36.
    cv::resize(icons[i], small, Size(36, 36), 0, 0, cv::INTER_AREA);
    paste(img, small, Point(r.x + 10 + static_cast<int>(i) * 44, r.y + 2));
  }
}

std::vector<Mat> dock_icons() { return {display_icon(), sound_icon(), usb_icon(), printer_icon(), battery_icon()}; }

// ---------------------------------------------------------------------------
// The 20 frames of the visual-event test.
//
// Observers: APPEAR and VANISH of advanced.png and CHANGE on (450, 300, 400,
// 400), the network window; APPEAR and VANISH of firewire.png on (100, 150,
// 250, 400), the hardware window. The script below walks every edge of the
// APPEAR/VANISH state machine and gives CHANGE both runs of changed frames
// and frames whose only changes are outside its rectangle or too small.

enum class Pane { WiFi, Ethernet, BluetoothPan, Bridge };

// One row describes a complete frame: each frame is drawn from nothing and carries nothing over
// from the one before. connected has an effect only in the Wi-Fi pane and renew only in the
// Ethernet pane, so changing them in other rows alters no pixel.
struct FrameScript {
  Pane pane;
  int firewire_slot;  // 0: not connected; 1, 2: shown in that grid slot
  bool connected;     // Wi-Fi status line
  double renew;       // Ethernet lease renewal progress
  Point mouse;
};

// Frame n is row n - 1, and what an observer sees is the difference between neighbouring rows, so
// editing one row affects two transitions. From 7 to 8, for example, the slot goes from 1 to 0 and
// the bar grows from 64 to 160 pixels. Leaving a row out still compiles and fills the end with a
// Wi-Fi frame without FireWire, the pointer at (0, 0).
const std::array<FrameScript, 20> kScript = {{
    {Pane::WiFi, 0, false, 0.0, {300, 700}},        // 1: advanced seen, FireWire missing from the start
    {Pane::WiFi, 0, false, 0.0, {300, 700}},        // 2: only the caret blinks (under 20 pixels)
    {Pane::WiFi, 0, true, 0.0, {310, 690}},         // 3: status line changes
    {Pane::BluetoothPan, 0, true, 0.0, {320, 680}}, // 4: pane without "Advanced..."
    {Pane::WiFi, 1, true, 0.0, {330, 670}},         // 5: both targets (re)appear
    {Pane::WiFi, 1, true, 0.0, {410, 80}},          // 6: changes outside the rectangles only
    {Pane::Ethernet, 1, true, 0.2, {410, 80}},      // 7: "Advanced..." moves, still seen
    {Pane::Ethernet, 0, true, 0.5, {410, 80}},      // 8: FireWire unplugged
    {Pane::Ethernet, 0, true, 0.8, {410, 80}},      // 9: progress again
    {Pane::BluetoothPan, 1, true, 0.8, {410, 80}},  // 10
    {Pane::BluetoothPan, 1, true, 0.8, {415, 90}},  // 11: nothing inside the network rectangle
    {Pane::BluetoothPan, 1, true, 0.8, {415, 90}},  // 12
    {Pane::Bridge, 0, true, 0.8, {415, 90}},        // 13
    {Pane::Bridge, 0, true, 0.8, {415, 90}},        // 14
    {Pane::Bridge, 2, true, 0.8, {415, 90}},        // 15: FireWire back in another slot
    {Pane::BluetoothPan, 0, true, 0.8, {415, 90}},  // 16
    {Pane::WiFi, 1, true, 0.8, {415, 90}},          // 17
    {Pane::WiFi, 1, true, 0.8, {780, 430}},         // 18: pointer moves into the network window
    {Pane::WiFi, 1, true, 0.8, {780, 430}},         // 19
    {Pane::WiFi, 0, true, 0.8, {780, 430}},         // 20
}};

void hardware_window(Mat& img, int firewire_slot) {
  const Rect w(30, 40, 380, 640);
  window(img, w, "Hardware");
  struct Slot {
    Mat icon;
    const char* label;
  };
  // Read in rows of three. An entry with an empty Mat is a free cell; those at index 7 and 10 must
  // stay free, because they are the places of FireWire slots 1 and 2.
  const std::vector<Slot> grid = {
      {display_icon(), "Displays"}, {sound_icon(), "Sound"},       {keyboard_icon(), "Keyboard"},
      {mouse_icon(), "Mouse"},      {usb_icon(), "USB"},           {bluetooth_icon(), "Bluetooth"},
      {printer_icon(), "Printers"}, {Mat(), ""},                   {Mat(), ""},
      {battery_icon(), "Battery"},  {Mat(), ""},                   {Mat(), ""},
  };
  for (std::size_t i = 0; i < grid.size(); ++i) {
    // The cell follows from the index: 7 gives column 7 % 3 = 1 and row 7 / 3 = 2, hence w.x + 20
    // + 112 = w.x + 132 and w.y + 44 + 236. That is the position written out for slot 1 below, so
    // a change to the grid steps must be made there too.
    const Point at(w.x + 20 + static_cast<int>(i % 3) * 112, w.y + 44 + static_cast<int>(i / 3) * 118);
    if (!grid[i].icon.empty()) paste(img, icon_panel(grid[i].icon, grid[i].label), at);
  }
  // Slot 1 is the middle of the third row, slot 2 the middle of the fourth.
  if (firewire_slot == 1) paste(img, firewire_panel(), Point(w.x + 132, w.y + 44 + 2 * 118));
  // On the screen slot 1 is at (162, 320) and slot 2 at (162, 438). Both panels, 96 x 96, lie
  // inside the hardware rectangle, which ends at x 350 and y 550.
  if (firewire_slot == 2) paste(img, firewire_panel(), Point(w.x + 132, w.y + 44 + 3 * 118));
  cv::line(img, Point(w.x + 10, w.y + 530), Point(w.x + w.width - 10, w.y + 530), Scalar(200, 200, 200), 1);
  // At y 600 this line is below the hardware rectangle, so the changing count stays out of the
  // watched area.
  text(img, firewire_slot ? "4 devices connected" : "3 devices connected", Point(w.x + 20, w.y + 560), 0.42,
       kGreyText);
}

void network_window(Mat& img, const FrameScript& s, bool caret) {
  // Larger than the watched rectangle (450, 300, 400, 400) on every side. The title bar and the
  // Revert and Apply buttons lie outside that rectangle; the pane contents with "Advanced..." lie
  // within its reach.
  const Rect w(430, 250, 570, 470);
  window(img, w, "Network");
  // Service list on the left.
  const Rect list(w.x + 12, w.y + 40, 160, 360);
  fill(img, list, kWhite);
  frame_rect(img, list, kBorder);
  struct Service {
    Pane pane;
    const char* name;
    Scalar dot;
  };
  const std::array<Service, 4> services = {{{Pane::WiFi, "Wi-Fi", Scalar(80, 190, 80)},
                                            {Pane::Ethernet, "Ethernet", Scalar(60, 190, 240)},
                                            {Pane::BluetoothPan, "Bluetooth PAN", Scalar(70, 70, 220)},
                                            {Pane::Bridge, "Bridge", Scalar(70, 70, 220)}}};
  for (std::size_t i = 0; i < services.size(); ++i) {
    // Inset by one pixel so that the selection colour does not paint over the frame of the list.
    const Rect row(list.x + 1, list.y + 1 + static_cast<int>(i) * 44, list.width - 2, 44);
    const bool selected = services[i].pane == s.pane;
    // The highlight has to come before the dot and the name, which are drawn on top of it.
    if (selected) fill(img, row, kSelection);
    status_dot(img, Point(row.x + 14, row.y + 22), services[i].dot);
    text(img, services[i].name, Point(row.x + 28, row.y + 27), 0.45, selected ? kWhite : kText);
  }
  text(img, "+   -", Point(list.x + 6, list.y + list.height + 22), 0.5, kGreyText);

  // Settings of the selected service on the right.
  const int x = w.x + 190;
  // The origin of the settings is (620, 300) on the screen, so the top of the pane coincides with
  // the top of the watched rectangle.
  const int y = w.y + 50;
  switch (s.pane) {
    case Pane::WiFi:
      text(img, "Status:", Point(x, y + 12));
      status_dot(img, Point(x + 80, y + 8), s.connected ? Scalar(80, 190, 80) : Scalar(60, 190, 240));
      text(img, s.connected ? "Connected" : "Connecting...", Point(x + 92, y + 12), 0.45, kText, 1);
      text(img, "Network Name:", Point(x, y + 62));
      text_field(img, Rect(x + 120, y + 44, 200, 26), "HomeNet");
      // A line one pixel wide from row 349 to 362, thus 14 pixels. It lies inside the watched
      // rectangle, so its size is what keeps the blinking below the threshold of 20; a taller or
      // thicker caret could turn every Wi-Fi frame into a change.
      if (caret) cv::line(img, Point(x + 194, y + 49), Point(x + 194, y + 62), kText, 1, cv::LINE_8);
      text(img, "IP Address:", Point(x, y + 108));
      text(img, "192.168.1.23", Point(x + 120, y + 108));
      text(img, "Signal:", Point(x, y + 150));
      progress(img, Rect(x + 120, y + 138, 160, 14), 0.7);
      checkbox(img, Point(x, y + 190), "Ask to join new networks", true);
      checkbox(img, Point(x, y + 220), "Show status in menu bar", false);
      // Given in screen coordinates, not relative to x and y, so moving the window would leave the
      // button behind. It spans (700, 650) to (819, 679), inside the watched rectangle and clear
      // of the pointer in every Wi-Fi frame.
      paste(img, advanced_button(), Point(700, 650));
      break;
    case Pane::Ethernet:
      text(img, "Status:", Point(x, y + 12));
      status_dot(img, Point(x + 80, y + 8), Scalar(60, 190, 240));
      text(img, "Renewing lease", Point(x + 92, y + 12));
      text(img, "Configure IPv4:", Point(x, y + 62));
      text_field(img, Rect(x + 130, y + 44, 190, 26), "Using DHCP");
      text(img, "Router:", Point(x, y + 108));
      text(img, "192.168.1.1", Point(x + 130, y + 108));
      progress(img, Rect(x, y + 140, 320, 14), s.renew);
      // A different spot from the Wi-Fi pane but still inside the watched rectangle, so a search
      // over that rectangle finds the button again while its position has changed.
      paste(img, advanced_button(), Point(700, 480));
      break;
    case Pane::BluetoothPan:
      text(img, "Status:", Point(x, y + 12));
      status_dot(img, Point(x + 80, y + 8), Scalar(70, 70, 220));
      text(img, "Not Connected", Point(x + 92, y + 12));
      text(img, "No device is paired for", Point(x, y + 62), 0.42, kGreyText);
      text(img, "network access.", Point(x, y + 84), 0.42, kGreyText);
      // The other three panes show "Advanced..."; this one offers a button of another label and
      // width, which makes the target truly absent.
      paste(img, button("Set Up Device", Size(130, 30)), Point(x, y + 120));
      break;
    case Pane::Bridge:
      text(img, "Status:", Point(x, y + 12));
      status_dot(img, Point(x + 80, y + 8), Scalar(70, 70, 220));
      text(img, "Inactive", Point(x + 92, y + 12));
      // The third position of the button, again in screen coordinates, between the status line and
      // the member list.
      paste(img, advanced_button(), Point(640, 340));
      text(img, "Members:", Point(x, y + 130));
      text_field(img, Rect(x, y + 142, 320, 26), "Thunder 1, Thunder 2");
      break;
  }
  paste(img, button("?", Size(26, 26)), Point(w.x + 12, w.y + 440));
  paste(img, button("Revert", Size(70, 26)), Point(w.x + 420, w.y + 440));
  // The three buttons of the bottom row are the same in every frame, so they never count as a
  // change.
  paste(img, button("Apply", Size(70, 26), true), Point(w.x + 495, w.y + 440));
}

Mat event_frame(int number) {
  // number has to be 1 to 20; it indexes the script directly, without a range check.
  const FrameScript& s = kScript[number - 1];
  Mat img(768, 1024, CV_8UC3);
  desktop(img);
  char clock[16];
  // The clock gives each frame a change of its own in the menu bar, above both watched rectangles,
  // so no two frames are identical.
  std::snprintf(clock, sizeof clock, "Mon 9:%02d", 40 + number);
  menu_bar(img, clock);
  hardware_window(img, s.firewire_slot);
  // Odd frames show the caret and even ones do not. Frames 1 and 2, which have equal rows in the
  // script, therefore still differ inside the watched rectangle, by those few pixels.
  network_window(img, s, number % 2 == 1);
  dock(img, dock_icons());
  // The pointer comes last because it lies above everything; in frames 18 to 20 it stands over the
  // network window.
  pointer(img, s.mouse);
  return img;
}

// ---------------------------------------------------------------------------
// before.png / after.png: an editor session; after.png has changes inside
// the region (150, 100, 500, 500) and outside it.

Mat editor_screen(bool after) {
  // One routine draws both pictures and after switches the differences, so whatever does not
  // depend on it is identical pixel for pixel. Any new element must be drawn for both values
  // unless it is meant as a change.
  Mat img(650, 800, CV_8UC3);
  desktop(img);
  menu_bar(img, after ? "Mon 9:18" : "Mon 9:17");
  const Rect w(120, 70, 560, 520);
  // The title sits in rows 70 to 93 and the clock higher still, both above the region that starts
  // at y 100; their changes must not be reported.
  window(img, w, after ? "notes.txt - Edited" : "notes.txt");
  const Rect page(w.x + 10, w.y + 70, w.width - 20, w.height - 80);
  fill(img, page, kWhite);
  frame_rect(img, page, kBorder);
  const char* names[] = {"Open", "Save", "Bold", "Find"};
  for (int i = 0; i < 4; ++i)
    paste(img, button(names[i], Size(64, 28), after && i == 2), Point(w.x + 12 + i * 72, w.y + 32));
  const std::vector<std::string> lines = {"Meeting notes",      "- review the release plan", "- fix the login dialog",
                                          "- update screenshots", "",                        "Next steps:"};
  // The first line turns bold in the second picture, a small change inside the region at about
  // (144, 168).
  for (std::size_t i = 0; i < lines.size(); ++i)
    text(img, lines[i], Point(page.x + 14, page.y + 28 + static_cast<int>(i) * 26), 0.5, kText,
         i == 0 && after ? 2 : 1);
  if (after) {
    // This line and the checkbox below start at x 144, six pixels left of the region, so both
    // changes cross its left edge and are seen only from x 150 on.
    text(img, "- send the minutes to the team", Point(page.x + 14, page.y + 28 + 6 * 26), 0.5);
    checkbox(img, Point(page.x + 14, page.y + 220), "Remind me tomorrow", true);
  }
  // A sticky note at the right edge, moved in the second picture.
  const Rect note(after ? Rect(695, 420, 96, 90) : Rect(695, 300, 96, 90));
  // The note moves down by 120 pixels but stays at x 695 or more, right of the region, which ends
  // at x 649. Old and new place both count as changes outside it.
  shadow(img, note);
  vgradient(img, note, Scalar(150, 245, 255), Scalar(110, 225, 250));
  text(img, "Call Anna", Point(note.x + 8, note.y + 30), 0.42);
  text(img, "at 3 pm", Point(note.x + 8, note.y + 52), 0.42);
  return img;
}

// ---------------------------------------------------------------------------
// images/1-screen.png and its four targets.

Mat folder_icon(Scalar background) {
  // Mat takes rows before columns: the icon is 48 wide and 40 high.
  Mat icon(40, 48, CV_8UC3, background);
  cv::fillConvexPoly(icon, std::vector<Point>{{2, 6}, {16, 6}, {20, 10}, {45, 10}, {45, 36}, {2, 36}},
                     Scalar(60, 170, 235), cv::LINE_8);
  // The lighter front covers the lower part of the shape, leaving the tab and a narrow strip of
  // the back visible above row 14.
  vgradient(icon, Rect(2, 14, 44, 23), Scalar(120, 215, 255), Scalar(50, 165, 230));
  frame_rect(icon, Rect(2, 14, 44, 23), Scalar(30, 120, 190));
  cv::line(icon, Point(2, 6), Point(16, 6), Scalar(30, 120, 190), 1);
  return icon;
}

void draw_trash(Mat& img, Point at) {
  // The points are taken by value, so the shift works on a copy. at is the upper left corner of a
  // box 48 x 56 that holds the whole drawing; there is no background of its own, so the wallpaper
  // shows around the can.
  const auto shifted = [at](std::vector<Point> points) {
    for (Point& p : points) p += at;
    return points;
  };
  fill(img, Rect(at.x + 6, at.y + 8, 36, 6), Scalar(120, 120, 120));
  fill(img, Rect(at.x + 18, at.y + 3, 12, 5), Scalar(120, 120, 120));
  const std::vector<Point> can = shifted({{9, 16}, {39, 16}, {36, 52}, {12, 52}});
  cv::fillConvexPoly(img, can, Scalar(225, 225, 225), cv::LINE_AA);
  for (int x = 16; x <= 32; x += 8)
    cv::line(img, at + Point(x, 20), at + Point(x, 48), Scalar(120, 120, 120), 2, cv::LINE_8);
  cv::polylines(img, std::vector<std::vector<Point>>{can}, true, Scalar(90, 90, 90), 1, cv::LINE_AA);
}

Mat music_icon() {
  Mat icon = icon_base(Scalar(200, 90, 240), Scalar(130, 30, 190), kWhite);
  cv::circle(icon, Point(22, 46), 7, kWhite, cv::FILLED, cv::LINE_AA);
  cv::circle(icon, Point(44, 40), 7, kWhite, cv::FILLED, cv::LINE_AA);
  cv::line(icon, Point(28, 46), Point(28, 16), kWhite, 3, cv::LINE_AA);
  cv::line(icon, Point(50, 40), Point(50, 10), kWhite, 3, cv::LINE_AA);
  cv::line(icon, Point(28, 16), Point(50, 10), kWhite, 5, cv::LINE_AA);
  return icon;
}

// targets[0] is written as 1-target-1.png and so on; the order of the array is the numbering of
// the files.
struct ScreenSet {
  Mat screen;
  std::array<Mat, 4> targets;
};

ScreenSet file_manager_screen() {
  ScreenSet set;
  Mat img(768, 1024, CV_8UC3);
  desktop(img);
  menu_bar(img, "Mon 14:05");

  // File manager on the left: a grid of folders on white.
  const Rect fm(30, 50, 440, 520);
  window(img, fm, "Documents");
  const Rect side(fm.x + 1, fm.y + 25, 120, fm.height - 26);
  fill(img, side, Scalar(245, 238, 232));
  const char* places[] = {"Desktop", "Documents", "Downloads", "Music", "Pictures"};
  for (int i = 0; i < 5; ++i) {
    if (i == 1) fill(img, Rect(side.x, side.y + 10 + i * 26, side.width, 24), Scalar(230, 200, 170));
    text(img, places[i], Point(side.x + 12, side.y + 27 + i * 26), 0.42);
  }
  const Rect files(fm.x + 122, fm.y + 25, fm.width - 123, fm.height - 26);
  fill(img, files, kWhite);
  // The same picture is pasted into both windows and returned as the first target, so its white
  // background fits each place where it is searched.
  const Mat folder = folder_icon(kWhite);
  const char* folders[] = {"Invoices", "Photos", "Reports", "Letters", "Taxes 2026", "Travel"};
  for (int i = 0; i < 6; ++i) {
    // Three to a row: i = 4 gives column 1, row 1 and thus (276, 199). The label box starts 26
    // left of the folder and is 100 wide, so its centre at.x + 24 is the middle of the folder.
    const Point at(files.x + 24 + (i % 3) * 100, files.y + 24 + (i / 3) * 100);
    paste(img, folder, at);
    centred_text(img, folders[i], Rect(at.x - 26, at.y + 44, 100, 18), 0.4);
  }
  // Two documents, so not every icon is a folder.
  for (int i = 0; i < 2; ++i) {
    const Point at(files.x + 30 + i * 100, files.y + 240);
    fill(img, Rect(at.x, at.y, 34, 42), Scalar(250, 250, 250));
    frame_rect(img, Rect(at.x, at.y, 34, 42), Scalar(150, 150, 150));
    for (int l = 0; l < 5; ++l)
      cv::line(img, Point(at.x + 6, at.y + 10 + l * 6), Point(at.x + 28, at.y + 10 + l * 6), Scalar(180, 180, 180));
    centred_text(img, i ? "todo.txt" : "cv.pdf", Rect(at.x - 32, at.y + 46, 100, 18), 0.4);
  }
  text(img, "8 items, 12.4 GB available", Point(files.x + 10, files.y + files.height - 12), 0.4, kGreyText);

  // A save dialog in the left half.
  const Rect dlg(60, 590, 360, 110);
  window(img, dlg, "Save changes?");
  text(img, "Save the changes to \"todo.txt\"?", Point(dlg.x + 16, dlg.y + 50), 0.42);
  // Kept in a variable because the very same pixels are pasted here and returned as the fourth
  // target. It lands at (324, 660), left of the middle of the screen at x 512.
  const Mat save = button("Save", Size(80, 28), true);
  paste(img, save, Point(dlg.x + 264, dlg.y + 70));
  paste(img, button("Don't Save", Size(100, 28)), Point(dlg.x + 16, dlg.y + 70));
  paste(img, button("Cancel", Size(80, 28)), Point(dlg.x + 176, dlg.y + 70));

  // Right half: a text window, desktop folders and the trash.
  const Rect ed(540, 80, 340, 300);
  window(img, ed, "todo.txt");
  fill(img, Rect(ed.x + 1, ed.y + 25, ed.width - 2, ed.height - 26), kWhite);
  const char* todo[] = {"1. Renew passport", "2. Back up the laptop", "3. Call the bank", "4. Book the train"};
  for (int i = 0; i < 4; ++i) text(img, todo[i], Point(ed.x + 14, ed.y + 54 + i * 26), 0.45);
  // A second folder window, so the folder also occurs in the right half.
  const Rect bk(560, 420, 320, 180);
  window(img, bk, "Backup");
  fill(img, Rect(bk.x + 1, bk.y + 25, bk.width - 2, bk.height - 26), kWhite);
  const char* backups[] = {"Archive", "Projects"};
  for (int i = 0; i < 2; ++i) {
    const Point at(bk.x + 40 + i * 110, bk.y + 60);
    paste(img, folder, at);
    centred_text(img, backups[i], Rect(at.x - 26, at.y + 44, 100, 18), 0.4);
  }
  // The trash sits on the wallpaper; its target is cut from the screen.
  const Rect trash(940, 620, 48, 56);
  draw_trash(img, trash.tl());
  centred_text(img, "Trash", Rect(914, 680, 100, 18), 0.4, kWhite);
  // img(trash) alone would share memory with the screen, and anything drawn there later would
  // change the target as well; clone() gives it pixels of its own. The crop contains a piece of
  // the wallpaper gradient and leaves out the label, which starts below it.
  const Mat trash_target = img(trash).clone();
  dock(img, dock_icons());
  // The arrow reaches x 712 and touches the edge of the "Projects" folder at x 710; the "Archive"
  // folder at x 600 remains an exact copy of the target.
  pointer(img, Point(700, 500));

  set.screen = img;
  // The four cover different outcomes. The folder occurs in both halves, the trash only in the
  // right half and the Save button only in the left half. The music icon is drawn nowhere on the
  // screen, so a search for it should come back empty. Adding it to the dock or a window would
  // undo that case.
  set.targets = {folder, trash_target, music_icon(), save};
  return set;
}

// ---------------------------------------------------------------------------
// faces.jpg: three copies of the astronaut's head, two in the left half.

Mat faces_picture(const Mat& astronaut) {
  Mat img(400, 800, CV_8UC3);
  vgradient(img, Rect(0, 0, img.cols, img.rows), Scalar(205, 205, 200), Scalar(150, 150, 145));
  // A view, not a copy, so the photograph must be at least 350 wide and 240 high; a smaller one
  // raises an OpenCV error.
  const Mat head = astronaut(Rect(110, 0, 240, 240));
  auto place = [&](double scale, bool mirror, Point at) {
    Mat scaled;
    // With an empty Size the result follows from the scale: 240 * 0.62 = 148.8 becomes 149 pixels,
    // 240 * 0.8 becomes 192.
    cv::resize(head, scaled, Size(), scale, scale, scale < 1.0 ? cv::INTER_AREA : cv::INTER_LINEAR);
    if (mirror) cv::flip(scaled, scaled, 1);
    paste(img, scaled, at);
  };
  place(1.0, false, Point(20, 100));
  // Spans x 250 to 398 and so just stays in the left half, which ends at 399. It overlaps the
  // right edge of the first head by ten columns and is drawn over it, so the order of these calls
  // shows in the picture.
  place(0.62, true, Point(250, 40));
  place(0.8, false, Point(540, 120));
  return img;
}

// Every picture, by its path under the output directory. Without the
// photograph the faces picture is left out.
std::vector<std::pair<std::string, Mat>> all_pictures(const Mat& astronaut) {
  // Writing and checking both walk this list, so a picture added here is covered by both modes.
  // The names are relative and use the folders that save() creates.
  std::vector<std::pair<std::string, Mat>> pictures;
  if (!astronaut.empty()) pictures.emplace_back("faces.jpg", faces_picture(astronaut));
  pictures.emplace_back("before.png", editor_screen(false));
  pictures.emplace_back("after.png", editor_screen(true));
  pictures.emplace_back("advanced.png", advanced_button());
  pictures.emplace_back("firewire.png", firewire_panel());
  for (int i = 1; i <= 20; ++i) pictures.emplace_back("frames/" + std::to_string(i) + ".png", event_frame(i));
  const ScreenSet set = file_manager_screen();
  pictures.emplace_back("images/1-screen.png", set.screen);
  for (int t = 1; t <= 4; ++t)
    pictures.emplace_back("images/1-target-" + std::to_string(t) + ".png", set.targets[t - 1]);
  return pictures;
}

bool save(const std::filesystem::path& path, const Mat& img) {
  std::vector<int> params;
  if (path.extension() == ".jpg") params = {cv::IMWRITE_JPEG_QUALITY, 90};
  // PNG is lossless, so the level affects file size and time but not the pixels that matches()
  // compares.
  if (path.extension() == ".png") params = {cv::IMWRITE_PNG_COMPRESSION, 9};
  std::error_code ec;
  // The error code is not examined, but it keeps the call from throwing; if the folder is missing,
  // the write below fails and reports it.
  std::filesystem::create_directories(path.parent_path(), ec);
  if (!cv::imwrite(path.string(), img, params)) {
    std::cerr << "make_testdata: cannot write " << path.string() << "\n";
    return false;
  }
  return true;
}

// Whether the file holds the picture: PNG pixel for pixel; JPEG, being
// lossy, within a small mean difference (encoder versions may differ).
bool matches(const std::filesystem::path& path, const Mat& img) {
  // IMREAD_COLOR gives three 8-bit channels, the format of the drawn pictures. An unreadable file
  // comes back empty, and the size is tested first because absdiff() raises an error on pictures
  // of different sizes.
  const Mat file = cv::imread(path.string(), cv::IMREAD_COLOR);
  if (file.empty() || file.size() != img.size()) {
    std::cerr << path.string() << ": missing or of another size\n";
    return false;
  }
  Mat expected = img;
  if (path.extension() == ".jpg") {
    std::vector<uchar> bytes;
    // The drawing goes through the same encoding in memory, so that the loss of JPEG itself does
    // not count as a difference. The quality must stay equal to the one in save().
    cv::imencode(".jpg", img, bytes, {cv::IMWRITE_JPEG_QUALITY, 90});
    expected = cv::imdecode(bytes, cv::IMREAD_COLOR);
  }
  Mat diff;
  cv::absdiff(file, expected, diff);
  // reshape(1) lays the three colours out as one channel, so the mean covers all of them, and
  // countNonZero() accepts nothing but a single channel. One PNG pixel of a 96 x 96 picture that
  // is off by 30 in one colour gives a mean of 30 / 27648, about 0.001, yet still fails because
  // the count is 1.
  const double mean = cv::mean(diff.reshape(1))[0];
  const bool same = path.extension() == ".jpg" ? mean < 1.0 : cv::countNonZero(diff.reshape(1)) == 0;
  if (!same) std::cerr << path.string() << ": differs from what the generator draws (mean difference " << mean << ")\n";
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  const bool check = argc == 4 && std::string(argv[1]) == "--check";
  if (argc != 3 && !check) {
    std::cerr << "usage: make_testdata ASTRONAUT_PNG OUTPUT_DIR\n"
                 "       make_testdata --check ASTRONAUT_PNG TESTDATA_DIR  (compare instead of writing)\n";
    return 2;
  }
  // In check mode the flag takes the first place and moves both paths up by one.
  const char* astronaut_path = argv[check ? 2 : 1];
  const std::filesystem::path dir = argv[check ? 3 : 2];
  const Mat astronaut = cv::imread(astronaut_path, cv::IMREAD_COLOR);
  if (astronaut.empty()) {
    std::cerr << "make_testdata: cannot load " << astronaut_path << (check ? "; faces.jpg not checked" : "") << "\n";
    // Writing stops here before any file is touched. Checking goes on with the remaining pictures;
    // all_pictures() then leaves out faces.jpg, which has no influence on the exit status.
    if (!check) return 1;
  }
  bool ok = true;
  // ok stands on the right of && on purpose of the evaluation order: the call comes first, so
  // every picture is written or compared and every problem reported, even after one has failed.
  for (const auto& [name, img] : all_pictures(astronaut)) ok = (check ? matches(dir / name, img) : save(dir / name, img)) && ok;
  return ok ? 0 : 1;
}
