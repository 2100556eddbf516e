// frmAbout: the integration's name, its disclaimer (the file "txtOfficeDisclaimer.txt" beside the
// resources) and a button to frmSystemInfo, which lists the user, server, database, project and
// version data of the current PDM connection as the PDM client left them in its files
// ("ClientConfig.xml" in CONFIG_DIR, "CurrentConnection.xml" in CONNECTIONS_DIR) and the
// integration's version from "VIXOfficeConfig.xml". Captions come from "OfficeResources.xml"; a
// file that does not load leaves its texts as designed (no message).
#pragma once

namespace officecore {

// Shows the about form modally (and from it, on request, the system information form).
void ShowAbout();
void ShowSystemInfo();

// The forms' ids and control ids.
constexpr int kAboutDialogId = 9129;
constexpr int kLblOfficeIntegName = 101;
constexpr int kTxtDisclaimer = 102;
constexpr int kCmdSysInfo = 103;
constexpr int kCmdAboutClose = 2;  // the cancel button

constexpr int kSystemInfoDialogId = 9130;
// The caption of a row has the id of its value minus 1: user name, user type, server name,
// database name, project name, PDM version, client version, server version, integration
// version, database information.
constexpr int kLblUserNameValue = 202;
constexpr int kLblUserTypeValue = 204;
constexpr int kLblServerNameValue = 206;
constexpr int kLblDbNameValue = 208;
constexpr int kLblProjectNameValue = 210;
constexpr int kLblHpdmVersionValue = 212;
constexpr int kLblClientVersionValue = 214;
constexpr int kLblServerVersionValue = 216;
constexpr int kLblIntegVersionValue = 218;
constexpr int kLblDatabaseInformationValue = 220;
constexpr int kCmdSystemInfoClose = 2;

}  // namespace officecore
