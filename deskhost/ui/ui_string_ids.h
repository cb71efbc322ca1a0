#pragma once
// The window's texts by name. The values are the texts' numbers in
// deskhost's string table (common/strings_deskhost.cpp) and stay as they are.
#include <cstdint>

namespace cv::ui {

inline constexpr uint32_t kStrServerOff = 102;         // "... is off" (tray tip and balloon)
inline constexpr uint32_t kStrWantMobileApp = 103;     // "Want to connect ... from an iPhone ...? "
inline constexpr uint32_t kStrGetTheApp = 104;         // link after kStrWantMobileApp
inline constexpr uint32_t kStrTurnOff = 106;           // Status: button while running
inline constexpr uint32_t kStrServerNotRunning = 107;  // Status: title while stopped
inline constexpr uint32_t kStrStart = 109;             // Status: button while stopped
inline constexpr uint32_t kStrRunningAt = 110;         // tray tip, followed by the addresses
inline constexpr uint32_t kStrMustSetPassword = 111;   // Security: title on first set-up
inline constexpr uint32_t kStrPasswordRequired = 112;  // Security: title
inline constexpr uint32_t kStrPasswordUpdated = 113;
inline constexpr uint32_t kStrMadeBy = 114;  // About: statement
inline constexpr uint32_t kStrLicenseLink = 115;
inline constexpr uint32_t kStrOpenSourceIntro = 116;
inline constexpr uint32_t kStrOpenSourceLink = 117;
inline constexpr uint32_t kStrSupportIntro = 118;
inline constexpr uint32_t kStrSupportLink = 119;
inline constexpr uint32_t kStrProductName = 120;  // caption and message box titles
inline constexpr uint32_t kStrWhichAddressLink = 121;
inline constexpr uint32_t kStrCanConnectNow = 122;
inline constexpr uint32_t kStrDeviceControlling = 123;  // "An %s is controlling this computer"
inline constexpr uint32_t kStrVersion = 126;
inline constexpr uint32_t kStrFrameServerName = 127;  // firewall entries
inline constexpr uint32_t kStrAudioServerName = 128;
inline constexpr uint32_t kStrPortsAlsoUsed = 129;  // "Port numbers %d and %d will also be used."
inline constexpr uint32_t kStrIsControlling = 130;  // the connect bubble
inline constexpr uint32_t kStrStartProduct = 131;   // "Start ..." (a question with "?")
inline constexpr uint32_t kStrPortRange = 132;      // "Port number must be between %d to %d."
inline constexpr uint32_t kStrServerOn = 133;
inline constexpr uint32_t kStrStillRunning = 134;       // closing to the tray: title
inline constexpr uint32_t kStrWillContinueToRun = 135;  // closing to the tray: text
inline constexpr uint32_t kStrTurnOffProduct = 136;     // tray menu
inline constexpr uint32_t kStrTurnOnProduct = 137;      // tray menu
inline constexpr uint32_t kStrOptionAutoStart = 138;
inline constexpr uint32_t kStrOptionAutoMute = 139;
inline constexpr uint32_t kStrOptionScreenLock = 140;
inline constexpr uint32_t kStrOptionUpdates = 141;
inline constexpr uint32_t kStrSoundDevice = 142;
inline constexpr uint32_t kStrPortHeading = 143;
inline constexpr uint32_t kStrPortLabel = 144;
inline constexpr uint32_t kStrPortHint = 145;
inline constexpr uint32_t kStrReset = 146;
inline constexpr uint32_t kStrPasswordLabel = 147;
inline constexpr uint32_t kStrConfirmLabel = 148;
inline constexpr uint32_t kStrPasswordRule = 149;
inline constexpr uint32_t kStrServerNotRunningTitle = 150;  // Status: page title
inline constexpr uint32_t kStrFirstTab = 151;               // tabs 151-155: Status ... About
inline constexpr uint32_t kStrTrayOpen = 156;
inline constexpr uint32_t kStrTrayExit = 157;
inline constexpr uint32_t kStrSavePassword = 158;
inline constexpr uint32_t kStrEnterInteger = 159;
inline constexpr uint32_t kStrAccountExplained = 160;
inline constexpr uint32_t kStrEmailLabel = 161;
inline constexpr uint32_t kStrAccountPasswordLabel = 162;
inline constexpr uint32_t kStrSaveAccount = 163;
inline constexpr uint32_t kStrAccountHeading = 164;
inline constexpr uint32_t kStrLeaveBlank = 166;
inline constexpr uint32_t kStrProxyServerName = 167;
inline constexpr uint32_t kStrConfirm = 168;
inline constexpr uint32_t kStrPortNotReachable = 169;  // "Your %d Port Is Not Reachable."
inline constexpr uint32_t kStrOnlineAddresses = 170;
inline constexpr uint32_t kStrInputServerName = 171;

}  // namespace cv::ui
