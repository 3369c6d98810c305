#pragma once

#include <QWidget>

namespace lumora {

class BaseFiltrationTaskEditorForm;
class CommonEditorPage;
class PXTask;

// The base of every side panel of the editor pages. It reaches the page that
// embeds it, the editor window and the window's current task, and follows
// the three window signals every panel reacts to. The page sets `page` and
// calls connectToEditor once; subclasses override the virtual operations.
class CommonSidePanel : public QWidget {
    Q_OBJECT
public:
    explicit CommonSidePanel(QWidget* parent = nullptr);

    // The editor window of the page; valid once the page has set `page`.
    BaseFiltrationTaskEditorForm* editorForm() const;
    // The window's current task, read anew on every call; null before the
    // window has one.
    PXTask* task() const;

    // Connects the window's controlsStateChanged, taskChanged and
    // afterTaskChanged directly to the panel; subclasses add their own
    // connections and call this.
    virtual void connectToEditor();

    CommonEditorPage* page = nullptr;

public slots:
    virtual void onTaskChanged(PXTask* oldTask, PXTask* newTask);
    virtual void onAfterTaskChanged();
    virtual void updateControlsState();
};

}  // namespace lumora
