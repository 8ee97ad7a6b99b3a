/*
 * Builds a row of ten tool buttons and turns each click into a call on the bound source's query. A
 * button's position in m_buttons is its Button value, and creation, lookup and dispatch all rely
 * on that. Signals from the data source lead to updateButtons, which works out every enabled state
 * afresh from the query instead of tracking changes. A click runs the query's method, shows any
 * failure, updates the buttons and then announces itself through Clicked.
 */
#include "widgets/DBNavigator.h"

#include "dac/Query.h"
#include "widgets/Failures.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QStyle>
#include <QToolButton>

#include <map>

TDBNavigator::TDBNavigator(QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    struct Spec { const char *name, *caption, *icon; QStyle::StandardPixmap fallback; };
    // The order must match the Button enum: the third entry, NavNext, becomes button 2, which is
    // nbNext. A row inserted in only one of the two would shift the action of every button after
    // it.
    const Spec specs[] = {
        {"NavFirst", "First", "go-first", QStyle::SP_MediaSkipBackward},
        {"NavPrior", "Prior", "go-previous", QStyle::SP_ArrowLeft},
        {"NavNext", "Next", "go-next", QStyle::SP_ArrowRight},
        {"NavLast", "Last", "go-last", QStyle::SP_MediaSkipForward},
        {"NavInsert", "Insert", "list-add", QStyle::SP_FileDialogNewFolder},
        {"NavDelete", "Delete", "list-remove", QStyle::SP_TrashIcon},
        {"NavEdit", "Edit", "document-edit", QStyle::SP_FileDialogDetailedView},
        {"NavPost", "Save", "document-save", QStyle::SP_DialogSaveButton},
        {"NavCancel", "Cancel", "process-stop", QStyle::SP_DialogCancelButton},
        {"NavRefresh", "Refresh", "view-refresh", QStyle::SP_BrowserReload},
    };
    // Keys of the buttons, shown in their tool tips. Delete (Ctrl+Delete) and
    // Cancel (Esc) are the grid's, where a cell editor keeps its own Esc.
    const std::map<QString, QKeySequence> keys = {
        {QStringLiteral("NavInsert"), QKeySequence(Qt::CTRL | Qt::Key_Insert)},
        {QStringLiteral("NavDelete"), QKeySequence(Qt::CTRL | Qt::Key_Delete)},
        {QStringLiteral("NavPost"), QKeySequence(Qt::CTRL | Qt::Key_S)},
        {QStringLiteral("NavCancel"), QKeySequence(Qt::Key_Escape)},
        {QStringLiteral("NavRefresh"), QKeySequence(Qt::Key_F5)},
    };
    for (const Spec &s : specs) {
        auto *b = new QToolButton(this);
        b->setObjectName(QLatin1String(s.name));
        b->setText(QLatin1String(s.caption));
        // The style's standard icon stands in when the icon theme lacks the name.
        b->setIcon(QIcon::fromTheme(QLatin1String(s.icon), style()->standardIcon(s.fallback)));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        if (const auto key = keys.find(b->objectName()); key != keys.end()) {
            // Delete and Cancel show their keys in the tool tip but get no shortcut here, so the
            // same key is not claimed twice.
            const bool own = b->objectName() != u"NavDelete" && b->objectName() != u"NavCancel";
            if (own)
                b->setShortcut(key->second);
            b->setToolTip(QStringLiteral("%1 (%2)").arg(b->text(), key->second.toString(QKeySequence::NativeText)));
        }
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoRaise(false);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // Must be read before push_back, while the size still equals this button's index: 0 for
        // the first.
        const auto which = Button(m_buttons.size());
        connect(b, &QToolButton::clicked, this, [this, which] { click(which); });
        row->addWidget(b);
        m_buttons.push_back(b);
    }
    // No source is bound yet, so this disables every button.
    updateButtons();
}

void TDBNavigator::setDataSource(dac::DataSource *source)
{
    m_source = source;
    // All four signals end in the same full update, so it does not matter which comes first or
    // whether several come for one action.
    for (auto signal : {&dac::DataSource::LayoutChanged, &dac::DataSource::RecordMoved,
                        &dac::DataSource::StateChanged, &dac::DataSource::DataChanged})
        connect(source, signal, this, &TDBNavigator::updateButtons);
    updateButtons();
}

void TDBNavigator::updateButtons()
{
    // Each flag below tests active first, so a missing source or query is never dereferenced.
    dac::Query *q = m_source ? m_source->DataSet() : nullptr;
    const bool active = q && q->Active();
    const bool editing = active && q->isEditing();
    // Record numbers start at 1. On record 1 of 5 only Next and Last are enabled of the four
    // moves, on record 5 only First and Prior, and on a single record none.
    const bool notFirst = active && q->RecNo() > 1;
    const bool notLast = active && q->RecNo() < q->RecordCount();
    const bool editable = active && q->CanModify();
    button(nbFirst)->setEnabled(notFirst);
    button(nbPrior)->setEnabled(notFirst);
    button(nbNext)->setEnabled(notLast);
    button(nbLast)->setEnabled(notLast);
    button(nbInsert)->setEnabled(editable);
    // An empty result still allows Insert, but has no record to delete or edit.
    button(nbDelete)->setEnabled(editable && !q->IsEmpty());
    button(nbEdit)->setEnabled(editable && !editing && !q->IsEmpty());
    button(nbPost)->setEnabled(editing);
    button(nbCancel)->setEnabled(editing);
    button(nbRefresh)->setEnabled(q && q->CanRefresh());
}

// Can also be called from code, so it checks the query itself instead of relying on a disabled
// button.
void TDBNavigator::click(Button which)
{
    dac::Query *q = m_source ? m_source->DataSet() : nullptr;
    // Refresh also reads again a result whose open failed or was cancelled.
    if (!q || !(q->Active() || (which == nbRefresh && q->CanRefresh())))
        return;
    try {
        switch (which) {
        case nbFirst: q->First(); break;
        case nbPrior: q->Prior(); break;
        case nbNext: q->Next(); break;
        case nbLast: q->Last(); break;
        case nbInsert: q->Insert(); break;
        case nbDelete:
            // Without a confirmDelete callback the value is -1 and the delete goes ahead unasked.
            // An answer of -2 skips it, and 0 or more is passed on to Delete.
            if (const int from = confirmDelete ? confirmDelete() : -1; from >= -1)
                q->Delete(from);
            break;
        case nbEdit: q->Edit(); break;
        case nbPost: q->Post(); break;
        case nbCancel: q->Cancel(); break;
        case nbRefresh: q->Refresh(); break;
        }
    } catch (...) {
        ShowFailure(std::current_exception());
    }
    // Runs after a failure too, since the query may have changed state before it threw. Clicked
    // follows even then, and after a declined delete; only the early return above stays silent.
    updateButtons();
    Q_EMIT Clicked(which);
}
