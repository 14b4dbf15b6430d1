#pragma once
// The keywords searched last, newest first, offered under the keyword field as the user types
// (or with the Down key in an empty field) and kept in the settings file between starts. The
// field's context menu gains "清除搜索记录".

#include <QObject>
#include <QStringList>

class QCompleter;
class QLineEdit;
class QStringListModel;

namespace tb::catalogue {

class KeywordHistory : public QObject {
    Q_OBJECT
public:
    static constexpr int kMostKept = 20;

    explicit KeywordHistory(QLineEdit* field);

    // Puts keyword first (once), drops the oldest past kMostKept and saves at once, so a
    // program that ends without closing its window keeps them too. Blank keywords are not kept.
    void record(const QString& keyword);
    void clear();
    QStringList keywords() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showContextMenu(const QPoint& at);
    void save() const;

    QLineEdit* m_field;
    QStringListModel* m_model;
    QCompleter* m_completer;
};

}  // namespace tb::catalogue
