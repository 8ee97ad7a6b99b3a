#include "widgets/DBNavigator.h"

TDBNavigator::TDBNavigator(QWidget *parent) : QWidget(parent) {}
