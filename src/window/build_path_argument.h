#pragma once

#include <QString>
#include <QStringList>

// The build the program was started with (`tolvane_gui PATH`, as a desktop
// entry opens a file): the first word after the program name that is no
// option and no option's value, absolute; empty when there is none.
QString build_path_argument(const QStringList& arguments);
