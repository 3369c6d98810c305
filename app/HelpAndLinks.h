#pragma once

#include <QString>
#include <cstdint>

namespace lumora {

// The help document and the text files installed beside the library, and
// the maker's web pages. Openers hand over to the system; an installed
// document that is not there is named in an error instead.

// initDir + "/Lumora.pdf" once checkHelpFile has run.
extern QString helpFilePath;
// Whether the help document existed at start-up; cleared at shutdown.
extern uint8_t helpFilePresent;

// The documents installed beside the library: the user guide (the help
// document), "ReadMe.txt" and "WhatsNew.txt".
enum class InstalledDocument { userGuide, readMe, whatsNew };

// Notes, at start-up, where each installed document is and whether it is
// there; helpFilePath and helpFilePresent are the user guide's.
void checkHelpFile();
// At shutdown: no document counts as there any more.
void forgetInstalledDocuments();
// Whether the document was there when checkHelpFile ran: the menu offers
// it only then.
bool installedDocumentPresent(InstalledDocument document);
QString installedDocumentPath(InstalledDocument document);
// Opens the document with the system when it is there, else explains that
// it is missing, naming its path.
void openInstalledDocument(InstalledDocument document);

// The user guide. The topic is not used.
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
