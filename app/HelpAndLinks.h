#pragma once

#include <QString>
#include <cstdint>

namespace lumora {

// The help document and the text files installed beside the library, and
// the maker's web pages. Openers hand over to the system and report nothing.

// initDir + "/Lumora.pdf" once checkHelpFile has run.
extern QString helpFilePath;
// Whether the help document existed at start-up; cleared at shutdown.
extern uint8_t helpFilePresent;

void checkHelpFile();
// Opens the help document, or explains that it is missing. The topic is
// not used.
void openHelpFile(int topic);
void openLocalFile(const char* path);
void openReadMe();
void openWhatsNew();

void openForumPage();
void openSupportEmail();
// Opens site address + path + query tag.
void openMakerWebPage(const QString& path);
void openHomePage();
void openHowToPage();
void openBugReportPage();

}  // namespace lumora
