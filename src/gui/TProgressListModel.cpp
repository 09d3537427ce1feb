// The progress list's rows.
#include "gui/TProgressListModel.h"

#include <algorithm>

namespace ab {

// A list model that stores one row per file in rows_ but tells views only about the first shown_.
// Between BeginBatch and EndBatch, appended rows wait and changes to shown rows collect into one
// range. The outermost EndBatch then emits one dataChanged for that range and one insertion for
// every waiting row. Outside a batch, each append and each change is announced at once. Icons are
// looked up by index in icons_, and Percent adds a suffix to the displayed text.
TProgressListModel::TProgressListModel(std::array<QIcon, kProgressIconCount> icons, QObject* parent)
    : QAbstractListModel(parent), icons_(std::move(icons)) {}

int TProgressListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(shown_);
}

QVariant TProgressListModel::data(const QModelIndex& index, int role) const {
    // Rows past shown_ already exist in rows_ but stay invisible to views until their insertion is
    // announced.
    if (!index.isValid() || index.row() >= static_cast<int>(shown_) || index.column() != 0)
        return {};
    const TRow& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            if (row.Percent < 0)
                return row.Text + row.Note;
            // For example Text "a.txt", Note " — seria enviado" and Percent 42 display as "a.txt —
            // seria enviado — 42%".
            return row.Text + row.Note + QStringLiteral(" \u2014 %1%").arg(row.Percent);
        case Qt::DecorationRole:
            // An icon index outside icons_ shows no icon instead of reading out of range.
            if (row.Icon >= 0 && row.Icon < static_cast<int>(icons_.size()))
                return icons_[static_cast<std::size_t>(row.Icon)];
            return {};
        default:
            return {};
    }
}

QVariant TProgressListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return QStringLiteral("Arquivo");
    return {};
}

Qt::ItemFlags TProgressListModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void TProgressListModel::BeginBatch() {
    ++batch_;
}

void TProgressListModel::EndBatch() {
    // Batches nest, so only the end matching the first BeginBatch announces anything; an EndBatch
    // with no open batch is ignored. For example Begin, Begin, End leaves batch_ at 1 and returns
    // here.
    if (batch_ == 0 || --batch_ > 0)
        return;
    if (changedFirst_ >= 0) {
        // Changes to rows 3 and 40 give a single signal for rows 3 through 40, including unchanged
        // rows between them.
        emit dataChanged(index(changedFirst_), index(changedLast_));
        changedFirst_ = changedLast_ = -1;
    }
    if (shown_ < rows_.size()) {
        beginInsertRows(QModelIndex(), static_cast<int>(shown_), Count() - 1);
        shown_ = rows_.size();
        endInsertRows();
    }
}

int TProgressListModel::Append(const QString& text, int icon) {
    const int row = Count();
    // Views see the row only once shown_ counts it.
    rows_.push_back({text, {}, icon, -1});
    if (batch_ == 0) {
        beginInsertRows(QModelIndex(), row, row);
        shown_ = rows_.size();
        endInsertRows();
    }
    return row;
}

TProgressListModel::TRow* TProgressListModel::Row(int row) {
    if (row < 0)
        return nullptr;
    const auto r = static_cast<std::size_t>(row);
    return r < rows_.size() ? &rows_[r] : nullptr;
}

// Rows still waiting are announced with their insertion.
void TProgressListModel::Changed(int row) {
    // Rows still waiting need no signal, since their insertion carries their current data.
    if (row >= static_cast<int>(shown_))
        return;
    if (batch_ == 0) {
        emit dataChanged(index(row), index(row));
        return;
    }
    changedFirst_ = changedFirst_ < 0 ? row : std::min(changedFirst_, row);
    changedLast_ = std::max(changedLast_, row);
}

void TProgressListModel::SetIcon(int row, int icon) {
    if (TRow* r = Row(row)) {
        r->Icon = icon;
        Changed(row);
    }
}

void TProgressListModel::SetPercent(int row, int percent) {
    TRow* r = Row(row);
    // Any negative percent is stored as -1, so -5 after -1 is no change and emits nothing.
    if (r == nullptr || r->Percent == std::max(-1, percent))
        return;
    r->Percent = std::max(-1, percent);
    Changed(row);
}

void TProgressListModel::SetNote(int row, const QString& note) {
    if (TRow* r = Row(row)) {
        r->Note = note;
        Changed(row);
    }
}

// The reset does not touch batch_, so an open batch stays open and later appends still wait for
// its end.
void TProgressListModel::Clear() {
    beginResetModel();
    rows_.clear();
    shown_ = 0;
    changedFirst_ = changedLast_ = -1;
    endResetModel();
}

void TProgressListModel::Reserve(int rows) {
    rows_.reserve(static_cast<std::size_t>(std::max(rows, 0)));
}

int TProgressListModel::Count() const {
    return static_cast<int>(rows_.size());
}

}  // namespace ab
