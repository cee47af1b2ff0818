// The message boxes the windows show: the error message dialog and the
// OK/Cancel confirmation.
#ifndef KORVO_TOOLKIT_MESSAGE_BOXES_H
#define KORVO_TOOLKIT_MESSAGE_BOXES_H

#include <QString>

#include <functional>
#include <string>

class QWidget;

namespace korvo::toolkit {

// A modal error dialog (the platform's error icon, the caption "Error", one
// OK button) showing `text` as plain text; returns when it is closed. Owned
// by the active window, if any.
void ShowErrorMessage(const QString &text);

// The record manager's messages come as Windows-1252 bytes and break their
// lines with a line feed followed by a carriage return; this gives the text
// to show, with every CR LF, LF CR or lone CR or LF as one line break.
QString ErrorMessageText(const std::string &message);

// ShowErrorMessage for a message of Windows-1252 bytes, its lines broken as
// ErrorMessageText reads them. Takes the bytes as they come so that a layer
// with no Qt of its own can hand its messages straight over.
void ShowAnsiErrorMessage(const std::string &message);

// Asks `text` in an application-modal box captioned `caption`, owned by
// `owner`, with OK (the default button) and Cancel and no icon. True only
// when the answer is OK; Esc and the close command answer Cancel.
bool ConfirmOkCancel(QWidget *owner, const QString &text, const QString &caption);

// For tests only: while set, ConfirmOkCancel asks `hook` instead of the
// user. An empty hook restores the real box.
using ConfirmHook = std::function<bool(QWidget *owner, const QString &text, const QString &caption)>;
void SetConfirmHook(ConfirmHook hook);

}  // namespace korvo::toolkit

#endif  // KORVO_TOOLKIT_MESSAGE_BOXES_H
