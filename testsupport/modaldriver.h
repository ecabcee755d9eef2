#pragma once

// Drives the modal dialogs and message boxes that a command opens, from a
// timer that runs inside their event loops.

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QQueue>
#include <QSignalBlocker>
#include <QStringList>
#include <QTimer>

#include <functional>

// What a step saw of the modal widget it handled.
struct ModalSeen
{
    QString kind;            // "file dialog", "message box" or the class name
    QString title;
    QString text;            // message box text
    QWidget* parent = nullptr;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString directory;       // file dialog: the folder it shows
    QStringList selected;    // file dialog: what it would return as it opened
    QString nameFilter;      // file dialog: the selected name filter
    QStringList nameFilters;
    QFileDialog::FileMode fileMode = QFileDialog::AnyFile;
    QFileDialog::AcceptMode acceptMode = QFileDialog::AcceptOpen;
    bool showDirsOnly = false;
    QMessageBox::StandardButtons buttons;               // message box
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

class ModalDriver : public QObject
{
public:
    // A step looks at the widget and must close it (accept, reject, click).
    using Step = std::function<void(QWidget*)>;

    ModalDriver()
    {
        QObject::connect(&timer, &QTimer::timeout, this, [this] { poll(); });
        timer.start(10);
    }

    void expect(const Step& step) { steps.enqueue(step); }
    int pending() const { return steps.size(); }

    // Everything the handled widgets showed, in order.
    QList<ModalSeen> seen;
    // Modal widgets that appeared when no step was left; they are rejected.
    QStringList unexpected;

    // Ready-made steps.
    // Types the names into the dialog's name field and accepts: names
    // relative to folder, or absolute when folder is empty. nameFilter, when
    // given, is selected first.
    Step acceptFiles(const QString& folder, const QStringList& names, const QString& nameFilter = QString())
    {
        return [folder, names, nameFilter](QWidget* widget) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            auto* edit = dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
            if (!edit)
                return reject(widget);
            if (!folder.isEmpty())
                dialog->setDirectory(folder);
            if (!nameFilter.isEmpty())
                dialog->selectNameFilter(nameFilter);
            // The dialog returns the rows selected in its list if there are
            // any, else the typed names. Its completion selects the rows its
            // model has listed so far, and the model's sort, whenever it comes
            // (even after accept), puts that selection into row order. With
            // the completion held back and no row selected, the dialog returns
            // the typed names as typed.
            const QSignalBlocker noCompletion(edit);
            if (auto* view = dialog->findChild<QAbstractItemView*>(QStringLiteral("listView")))
                view->clearSelection();
            if (names.size() == 1) {
                edit->setText(names.first());
            } else {
                QStringList quoted;
                for (const QString& name : names)
                    quoted << QLatin1Char('"') + name + QLatin1Char('"');
                edit->setText(quoted.join(QLatin1Char(' ')));
            }
            static_cast<QDialog*>(dialog)->accept(); // public in QDialog
        };
    }
    Step acceptFile(const QString& path, const QString& nameFilter = QString())
    {
        return acceptFiles(QString(), {path}, nameFilter);
    }
    Step acceptFolder(const QString& folder)
    {
        return [folder](QWidget* widget) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            if (!dialog)
                return reject(widget);
            dialog->setDirectory(folder);
            if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                edit->clear();
            static_cast<QDialog*>(dialog)->accept(); // public in QDialog
        };
    }
    Step cancelDialog()
    {
        return [](QWidget* widget) { reject(widget); };
    }
    Step clickButton(QMessageBox::StandardButton button)
    {
        return [button](QWidget* widget) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box && box->button(button))
                box->button(button)->click();
            else
                reject(widget);
        };
    }
    Step pressKey(Qt::Key key)
    {
        return [key](QWidget* widget) {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(widget, &press);
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
            QApplication::sendEvent(widget, &release);
        };
    }

private:
    static void reject(QWidget* widget)
    {
        if (auto* dialog = qobject_cast<QDialog*>(widget))
            dialog->reject();
        else
            widget->close();
    }

    void poll()
    {
        QWidget* widget = QApplication::activeModalWidget();
        if (!widget || !widget->isVisible() || widget->property("modalDriverHandled").toBool())
            return;
        widget->setProperty("modalDriverHandled", true);
        seen.append(describe(widget));
        if (steps.isEmpty()) {
            unexpected << seen.last().kind + QStringLiteral(": ") + seen.last().title;
            QPointer<QWidget> target(widget);
            QMetaObject::invokeMethod(
                this,
                [target] {
                    if (target)
                        reject(target);
                },
                Qt::QueuedConnection);
            return;
        }
        // Acting from a queued call lets this poll return first, so that the
        // timer can also drive a box that the action opens in turn.
        const Step step = steps.dequeue();
        QPointer<QWidget> target(widget);
        QMetaObject::invokeMethod(
            this,
            [step, target] {
                if (target)
                    step(target);
            },
            Qt::QueuedConnection);
    }

    static ModalSeen describe(QWidget* widget)
    {
        ModalSeen result;
        result.kind = QString::fromLatin1(widget->metaObject()->className());
        result.title = widget->windowTitle();
        result.parent = widget->parentWidget();
        if (auto* dialog = qobject_cast<QFileDialog*>(widget)) {
            result.kind = QStringLiteral("file dialog");
            result.directory = dialog->directory().absolutePath();
            result.selected = dialog->selectedFiles();
            result.nameFilter = dialog->selectedNameFilter();
            result.nameFilters = dialog->nameFilters();
            result.fileMode = dialog->fileMode();
            result.acceptMode = dialog->acceptMode();
            result.showDirsOnly = dialog->testOption(QFileDialog::ShowDirsOnly);
        } else if (auto* box = qobject_cast<QMessageBox*>(widget)) {
            result.kind = QStringLiteral("message box");
            result.text = box->text();
            result.icon = box->icon();
            result.buttons = box->standardButtons();
            result.defaultButton = box->standardButton(box->defaultButton());
        }
        return result;
    }

    QTimer timer;
    QQueue<Step> steps;
};
