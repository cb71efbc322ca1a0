#pragma once
// The window's pictures by name. The values are the pictures' numbers
// (png/NNN.png, drawn by tools/draw_pictures.cpp) and stay as they are.
// Button faces come in fours: hot, normal, pressed, disabled.
namespace cv::ui {

inline constexpr int kArtAppIcon = 128;  // png/128-{16,32,48}.png
// Page buttons (OK, Start, Save ...).
inline constexpr int kArtButtonNormal = 129;
inline constexpr int kArtButtonDisabled = 130;
inline constexpr int kArtButtonHot = 131;
inline constexpr int kArtButtonPressed = 132;
// The caption's Close.
inline constexpr int kArtCloseNormal = 133;
inline constexpr int kArtCloseDisabled = 134;
inline constexpr int kArtCloseHot = 135;
inline constexpr int kArtClosePressed = 136;
// The caption's Minimize.
inline constexpr int kArtMinimizeNormal = 137;
inline constexpr int kArtMinimizeDisabled = 138;
inline constexpr int kArtMinimizeHot = 139;
inline constexpr int kArtMinimizePressed = 140;
inline constexpr int kArtMainBackground = 141;  // the main window's skin
inline constexpr int kArtSeparator = 142;       // About: the rule above the version
// The middle tabs (Settings, Security, Network).
inline constexpr int kArtTabPressed = 143;
inline constexpr int kArtTabNormal = 144;
inline constexpr int kArtTabDisabled = 145;
inline constexpr int kArtTabHot = 146;
// The first tab (Status).
inline constexpr int kArtFirstTabPressed = 147;
inline constexpr int kArtFirstTabNormal = 148;
inline constexpr int kArtFirstTabDisabled = 149;
inline constexpr int kArtFirstTabHot = 150;
// The last tab (About).
inline constexpr int kArtLastTabPressed = 151;
inline constexpr int kArtLastTabNormal = 152;
inline constexpr int kArtLastTabDisabled = 153;
inline constexpr int kArtLastTabHot = 154;
inline constexpr int kArtPageBackground = 155;
// Check boxes.
inline constexpr int kArtUncheckedHot = 156;
inline constexpr int kArtCheckedNormal = 157;
inline constexpr int kArtCheckedDisabled = 158;
inline constexpr int kArtCheckedHot = 159;
inline constexpr int kArtUncheckedNormal = 160;
inline constexpr int kArtUncheckedDisabled = 161;
inline constexpr int kArtAccepted = 162;  // green check
inline constexpr int kArtRefused = 163;   // red cross
inline constexpr int kArtEditFrame = 164;
// The tray's state icons.
inline constexpr int kArtTrayConnected = 165;
inline constexpr int kArtTrayOff = 166;
inline constexpr int kArtTrayOn = 168;
inline constexpr int kArtBubblePicture = 169;  // the connect bubble's icon
// The connect bubble's close button.
inline constexpr int kArtBubbleClosePressed = 170;
inline constexpr int kArtBubbleCloseHot = 171;
inline constexpr int kArtBubbleCloseNormal = 172;  // also its disabled face
inline constexpr int kArtAppBand = 173;            // Status: the band under the mobile-app line
inline constexpr int kArtBusy = 174;

}  // namespace cv::ui
