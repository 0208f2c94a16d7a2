// The application's own dialogs and the page's alert and confirm boxes.
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>

#include "app.hpp"
#include "qt_common.hpp"

namespace quillery::host::qt {

// Shows the message boxes and file pickers the program asks for, and the alert and confirm boxes a
// page asks for. The QtApp calls go to the UI thread through on_ui and keep their caller waiting
// until the user has answered. The Bridge calls put a non-modal box on the heap, show it and
// return at once; the answer to confirm goes back later as a reply signal with the page's id. Both
// look up the parent window by its label.
Result<bool> QtApp::message_dialog(const MessageDialog& dialog) {
    return on_ui([&]() -> Result<bool> {
        QMessageBox box(parent_widget(dialog.parent));
        box.setWindowTitle(QString::fromStdString(dialog.title.empty() ? product_name() : dialog.title));
        box.setTextFormat(Qt::PlainText);  // texts carry note titles and error texts, never markup
        box.setText(QString::fromStdString(dialog.text));
        switch (dialog.buttons) {
            case MessageButtons::Ok:
                box.setStandardButtons(QMessageBox::Ok);
                break;
            case MessageButtons::OkCancel:
                box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
                break;
            case MessageButtons::YesNo:
                box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
                break;
        }
        // With Ok as the single button, Escape or closing the box counts as Ok and gives true;
        // with Cancel or No present it gives false.
        int answer = box.exec();
        return answer == QMessageBox::Ok || answer == QMessageBox::Yes;
    });
}

// A filter named Text with the extensions txt and md becomes "Text (*.txt *.md)", so extensions
// are given without their dot. Several filters are joined by ";;", the separator Qt expects.
Result<std::optional<std::string>> QtApp::file_dialog(const FileDialog& dialog, bool save) {
    return on_ui([&]() -> Result<std::optional<std::string>> {
        QStringList filters;
        for (const auto& f : dialog.filters) {
            QStringList patterns;
            for (const auto& e : f.extensions) patterns << "*." + QString::fromStdString(e);
            filters << QString::fromStdString(f.name) + " (" + patterns.join(' ') + ")";
        }
        QString start = QString::fromStdString(dialog.file_name);
        QString title = QString::fromStdString(dialog.title);
        QWidget* parent = parent_widget(dialog.parent);
        QString chosen = save ? QFileDialog::getSaveFileName(parent, title, start, filters.join(";;"))
                              : QFileDialog::getOpenFileName(parent, title, start, filters.join(";;"));
        // Qt gives an empty string when the user cancels; that is a success without a value, not
        // an error.
        if (chosen.isEmpty()) return std::optional<std::string>();
        return std::optional<std::string>(chosen.toStdString());
    });
}

void Bridge::alert(const QString& text) {
    if (!trusted()) return;
    auto* box = new QMessageBox(QMessageBox::NoIcon, QString::fromStdString(app_.product_name()), QString(),
                                QMessageBox::Ok, app_.parent_widget(label_.toStdString()));
    box->setTextFormat(Qt::PlainText);  // a page's text is shown as it stands
    box->setText(text);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
    box->raise();
    box->activateWindow();
}

void Bridge::confirm(int id, const QString& text) {
    if (!trusted()) {
        Q_EMIT reply(id, false, quoted(refused_operation_text("confirm")));
        return;
    }
    auto* box = new QMessageBox(QMessageBox::NoIcon, QString::fromStdString(app_.product_name()), QString(),
                                QMessageBox::Ok | QMessageBox::Cancel, app_.parent_widget(label_.toStdString()));
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->setDefaultButton(QMessageBox::Ok);
    // The box outlives this call and the bridge may go first, so a late answer must find out
    // whether there is still a bridge to send it.
    QPointer<Bridge> self(this);
    QObject::connect(box, &QMessageBox::finished, this, [self, id, box](int) {
        bool ok = box->clickedButton() == box->button(QMessageBox::Ok);
        if (self) Q_EMIT self->reply(id, true, ok ? QStringLiteral("true") : QStringLiteral("false"));
    });
    box->show();
    box->raise();
    box->activateWindow();
}

}  // namespace quillery::host::qt
