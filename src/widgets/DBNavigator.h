#pragma once

#include <QWidget>

// The record navigator; its buttons act on the data source it is bound to.
class TDBNavigator : public QWidget
{
    Q_OBJECT
public:
    explicit TDBNavigator(QWidget *parent = nullptr);
};
