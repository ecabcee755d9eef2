#pragma once

// QVector is a class in Qt 5 and an alias of QList in Qt 6: no forward
// declaration fits both.
#include <QVector>

class QAction;
class QGridLayout;
class QListWidget;
class QMainWindow;
class QMenu;
class QMenuBar;
class QPushButton;
class QRect;
class QSpacerItem;
class QStatusBar;
class QString;
class QVBoxLayout;
class QWidget;

// The widgets and actions of the main window. The window owns every element
// through Qt's parent-child rule; deleting the form deletes none of them.
class MainWindowForm
{
public:
    QAction* actionAddFiles = nullptr;
    QAction* actionAddDirectory = nullptr;
    QAction* actionQuit = nullptr;
    QAction* actionRemoveSelected = nullptr;
    QAction* actionRemoveAll = nullptr;
    QAction* actionCancelProcessing = nullptr;
    QAction* actionSaveMap = nullptr;
    QAction* actionOpenVideoFile = nullptr;
    QAction* actionSaveAllMaps = nullptr;
    QWidget* centralwidget = nullptr;
    QGridLayout* gridLayout_2 = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QGridLayout* gridLayout = nullptr;
    QSpacerItem* buttonRowSpacer = nullptr;
    QPushButton* pushButtonSaveAllMap = nullptr;
    QPushButton* pushButtonAddFiles = nullptr;
    QPushButton* pushButtonCancel = nullptr;
    QPushButton* pushButtonAddDirectory = nullptr;
    QListWidget* mainList = nullptr;
    QMenuBar* menubar = nullptr;
    QMenu* menu_File = nullptr;
    QStatusBar* statusbar = nullptr;

    // Builds everything on the window, sets the texts and connects the
    // window's on_<object>_<signal> slots by name.
    void setupUi(QMainWindow* window);
    void retranslateUi(QMainWindow* window);
};

// Restores (restore true) or stores the maximised flag and the geometry of a
// top-level widget in the settings store, under keys made from name. The flag
// lives under "geometry_<name>" and the rectangle under "is_maximized_<name>":
// settings written by earlier versions are laid out this way.
void persistGeometry(QWidget* widget, bool restore, const QString& name);

// Where a stored window rectangle may go, given the available areas of the
// screens (the primary one first): moved onto the screen that holds the
// largest part of it, or onto the primary one when none holds any, and
// shrunk to that screen's area where it is larger. A null rectangle when
// there is nothing to restore: an empty stored rectangle, or no screen.
QRect fittedGeometry(const QRect& stored, const QVector<QRect>& availableAreas);
