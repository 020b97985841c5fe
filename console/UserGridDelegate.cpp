/*
 * Gives the level column a two-item drop-down and every other column a line edit. The level passes
 * between model and editor as the drop-down's index (0 or 1), and the name passes as plain text.
 * Each method finds the editor's kind through qobject_cast.
 */
#include "console/UserGridDelegate.h"

#include <QComboBox>
#include <QLineEdit>

#include "console/GridModels.h"

QWidget* UserGridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                        const QModelIndex& index) const {
  // Items 0 and 1 are added in order, so the current index equals the stored level.
  if (index.column() == 1) {
    auto* combo = new QComboBox(parent);
    combo->addItem(LevelText(0));
    combo->addItem(LevelText(1));
    return combo;
  }
  auto* edit = new QLineEdit(parent);
  // Limited to 30 characters, as in the add-user panel.
  edit->setMaxLength(30);
  return edit;
}

void UserGridDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  if (auto* combo = qobject_cast<QComboBox*>(editor)) {
    combo->setCurrentIndex(index.data(Qt::EditRole).toInt());
  } else if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
    edit->setText(index.data(Qt::EditRole).toString());
  }
}

void UserGridDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                    const QModelIndex& index) const {
  if (auto* combo = qobject_cast<QComboBox*>(editor)) {
    model->setData(index, combo->currentIndex(), Qt::EditRole);
  } else if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
    model->setData(index, edit->text(), Qt::EditRole);
  }
}
