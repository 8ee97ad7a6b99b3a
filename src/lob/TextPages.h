#pragma once

#include "lob/ViewerPage.h"

#include <QByteArrayView>

#include <memory>
#include <vector>

namespace dac {
class DataSource;
class Field;
} // namespace dac

using TViewerPages = std::vector<std::unique_ptr<TViewerPage>>;

// The pages of a text column's panel, in the order of the tabs: plain text, rich
// text, HTML, JSON and Hex, each named by its kind followed by the column's name. A record opens on the page that
// suits its value best; a page that is not bound to the record shows the value
// when it comes to the front.
TViewerPages MakeTextPages(dac::DataSource *source, const dac::Field &field);

// The page a value opens on: the one that suits it best, the first of equals; null without pages.
TViewerPage *ChooseTextPage(const TViewerPages &pages, const dac::Field &field, QByteArrayView value);
