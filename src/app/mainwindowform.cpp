#include "app/mainwindowform.h"

#include <QCoreApplication>
#include <QListWidget>
#include <QMainWindow>
#include <QStatusBar>

void MainWindowForm::setupUi(QMainWindow* window)
{
    if (window->objectName().isEmpty())
        window->setObjectName(QStringLiteral("MainWindow"));
    window->resize(800, 600);

    mainList = new QListWidget(window);
    mainList->setObjectName(QStringLiteral("mainList"));
    mainList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    mainList->setIconSize(QSize(800, 600));
    mainList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    mainList->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    mainList->setMovement(QListView::Static);
    mainList->setFlow(QListView::TopToBottom);
    mainList->setProperty("isWrapping", QVariant(false));
    mainList->setSpacing(16);
    mainList->setViewMode(QListView::IconMode);
    mainList->setUniformItemSizes(true);
    window->setCentralWidget(mainList);

    statusbar = new QStatusBar(window);
    statusbar->setObjectName(QStringLiteral("statusbar"));
    window->setStatusBar(statusbar);

    retranslateUi(window);
    QMetaObject::connectSlotsByName(window);
}

void MainWindowForm::retranslateUi(QMainWindow* window)
{
    window->setWindowTitle(QCoreApplication::translate("MainWindow", "Stirgram", nullptr));
}
