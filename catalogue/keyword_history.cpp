/*
 * Keeps the recently searched keywords in one string list model that feeds the field's completer,
 * so a change to the model shows in the drop-down at once. The constructor loads the list from the
 * user settings, dropping unusable entries, and the field's key presses pass through this object's
 * filter first. record and clear rewrite the model and then save it back under the same key.
 */
#include "catalogue/keyword_history.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QStringListModel>
#include <memory>

#include "platform/qt/user_settings.h"

namespace tb::catalogue {
namespace {

const QString kKeywordsKey = QStringLiteral("mainWindow/keywords");
// Longer entries are not keywords anybody typed; a foreign file is not allowed to fill the
// drop-down with them.
constexpr int kLongestKeyword = 200;

QStringList storedKeywords()
{
    const QVariant stored = platform::qt::userSettings().value(kKeywordsKey);
    QStringList keywords;
    // A stored value of any other type gives an empty history instead of a converted one; a single
    // string becomes a one-keyword list.
    if (stored.typeId() != QMetaType::QStringList && stored.typeId() != QMetaType::QString)
        return keywords;
    for (const QString& keyword : stored.toStringList()) {
        // Duplicates keep their first, newest place.
        if (keyword.trimmed().isEmpty() || keyword.size() > kLongestKeyword || keywords.contains(keyword))
            continue;
        keywords << keyword;
        // A stored list of 30 usable keywords loads only the first 20.
        if (keywords.size() == KeywordHistory::kMostKept)
            break;
    }
    return keywords;
}

}  // namespace

KeywordHistory::KeywordHistory(QLineEdit* field)
    : QObject(field),
      m_field(field),
      m_model(new QStringListModel(storedKeywords(), this)),
      m_completer(new QCompleter(m_model, this))
{
    m_completer->setCaseSensitivity(Qt::CaseInsensitive);
    m_completer->setFilterMode(Qt::MatchContains);
    m_completer->setCompletionMode(QCompleter::PopupCompletion);
    m_completer->setMaxVisibleItems(kMostKept);
    m_field->setCompleter(m_completer);
    m_field->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_field, &QWidget::customContextMenuRequested, this, &KeywordHistory::showContextMenu);
    m_field->installEventFilter(this);
}

void KeywordHistory::record(const QString& keyword)
{
    if (keyword.trimmed().isEmpty() || keyword.size() > kLongestKeyword)
        return;
    QStringList keywords = m_model->stringList();
    // Recording "a" over ["b","a","c"] gives ["a","b","c"], with no duplicate.
    keywords.removeAll(keyword);
    keywords.prepend(keyword);
    while (keywords.size() > kMostKept)
        keywords.removeLast();
    m_model->setStringList(keywords);
    save();
}

void KeywordHistory::clear()
{
    m_model->setStringList({});
    save();
}

QStringList KeywordHistory::keywords() const { return m_model->stringList(); }

void KeywordHistory::save() const { platform::qt::userSettings().setValue(kKeywordsKey, m_model->stringList()); }

// Down in the field opens every kept keyword, the way a drop-down list does.
bool KeywordHistory::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Otherwise Down goes to the field, or to the open popup, as usual.
        if (key->key() == Qt::Key_Down && key->modifiers() == Qt::NoModifier && !m_completer->popup()->isVisible()
            && m_model->rowCount() > 0) {
            // With an empty field every kept keyword contains the prefix, so all of them show.
            m_completer->setCompletionPrefix(m_field->text());
            m_completer->complete();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void KeywordHistory::showContextMenu(const QPoint& at)
{
    // exec blocks, so the menu is deleted once the user has chosen or dismissed it.
    std::unique_ptr<QMenu> menu(m_field->createStandardContextMenu());
    menu->addSeparator();
    QAction* clearAll = menu->addAction(QStringLiteral("清除搜索记录"), this, &KeywordHistory::clear);
    clearAll->setEnabled(m_model->rowCount() > 0);
    menu->exec(m_field->mapToGlobal(at));
}

}  // namespace tb::catalogue
