#pragma once

class QListWidget;
class QMainWindow;
class QStatusBar;
class QWidget;

// The widgets and actions of the main window. The window owns every element
// through Qt's parent-child rule; deleting the form deletes none of them.
class MainWindowForm
{
public:
    QListWidget* mainList = nullptr;
    QStatusBar* statusbar = nullptr;

    void setupUi(QMainWindow* window);
    void retranslateUi(QMainWindow* window);
};
