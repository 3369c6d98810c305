#pragma once

#include <QChar>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QValidator>

namespace lumora {

// Shows an integer with an optional one-character unit ("+15%"); a click
// opens an inline editor over it in which the user types a value or turns
// the wheel. Values stay on a grid of steps inside a range; an edit that
// changes the value is reported with valueEdited. Return (or leaving the
// editor) accepts a whole number of the range; any other text is refused
// whole, and the label keeps its value, as after Escape. Both keys stay
// with the editor even where the window has shortcuts for them. While
// editing, the editor lies over the label in the label's window, widening
// to the left so that the whole text typed shows.
class EditableLabel : public QLabel {
    Q_OBJECT
public:
    // The inline editor: the wheel steps its value, Escape cancels.
    class Edit : public QLineEdit {
    public:
        explicit Edit(EditableLabel* label);
        // The width that shows the whole of text.
        int widthFor(const QString& text) const;

    protected:
        bool event(QEvent* event) override;
        void keyPressEvent(QKeyEvent* event) override;
        void focusOutEvent(QFocusEvent* event) override;
        void wheelEvent(QWheelEvent* event) override;

    private:
        EditableLabel* label_;
    };

    // Acceptable for a whole number of the label's range (with or without
    // its sign and unit); anything else stays as typed, to be refused whole.
    class Validator : public QValidator {
    public:
        explicit Validator(EditableLabel* label);
        State validate(QString& input, int& position) const override;

    private:
        EditableLabel* label_;
    };

    explicit EditableLabel(QWidget* parent = nullptr);
    ~EditableLabel() override;

    void setRange(int minimum, int maximum, int step, QChar unit);
    void setEditorMargins(int left, int right);
    // The text of a value: a "+" before values of 0 or more when the range
    // reaches below 0, the unit after it.
    QString formatValue(int value) const;
    // The width the label needs for the widest text of its range.
    int widestValueWidth() const;
    // The value the label showed when editing began.
    int startValue() const { return startValue_; }
    bool isEditing() const { return editing_; }
    Edit* editor() const { return editor_; }
    // Closes the editor and leaves the label as it was.
    void cancelEditing();

    int minimum() const { return minimum_; }
    int maximum() const { return maximum_; }
    int step() const { return step_; }
    QChar unit() const { return unit_; }

signals:
    void valueEdited(int value);

public slots:
    void onEditingFinished();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    // The editor lies in the window, not in the label: it goes with it.
    void hideEvent(QHideEvent* event) override;

private:
    void openEditor();
    // Places the editor over the label, wide enough for its text.
    void placeEditor();
    // Gives the editor back to the label, hidden.
    void closeEditor();
    // The text without the unit at its end.
    QString withoutUnit(const QString& text) const;

    QPointer<Edit> editor_;
    int minimum_ = 0;
    int maximum_ = 0;
    int step_ = 1;
    int startValue_ = 0;
    int leftMargin_ = 0;
    int rightMargin_ = 0;
    QChar unit_;
    Validator validator_;
    bool editing_ = false;
};

}  // namespace lumora
