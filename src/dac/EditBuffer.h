#pragma once

#include <QByteArray>

#include <optional>
#include <vector>

namespace dac {

enum class DatasetState { dsInactive, dsBrowse, dsEdit, dsInsert };

// The record being edited or inserted: the values the user gives it, which of
// them the user changed, and the dataset's state. Its methods are its only
// transitions.
//
// Invariants: outside editing and inserting it holds no values and nothing is
// changed or modified; while editing or inserting it holds one value and one
// changed flag per field; modified is true once any value was set since the
// edit began (setting a value counts even when it equals the one read: the
// user typed it).
class EditBuffer
{
public:
    DatasetState state() const { return m_state; }
    bool editing() const { return m_state == DatasetState::dsEdit || m_state == DatasetState::dsInsert; }
    bool inserting() const { return m_state == DatasetState::dsInsert; }
    bool modified() const { return m_modified; }

    // A result opened (browsing) or closed (inactive): no record is edited.
    void opened() { drop(DatasetState::dsBrowse); }
    void closed() { drop(DatasetState::dsInactive); }
    // Editing a record that holds these values.
    void beginEdit(std::vector<std::optional<QByteArray>> values);
    // A new record of `fields` NULL values.
    void beginInsert(std::size_t fields);
    // The user gives a field a value.
    void set(int field, std::optional<QByteArray> value);
    // The server gave a field a value the user left empty (an automatic number): not a change of the user's.
    void fill(int field, std::optional<QByteArray> value);
    // The user keeps another session's value of a field: it is no longer the user's change.
    void takeTheirs(int field, std::optional<QByteArray> value);
    // Back to browsing without saving: everything given is dropped.
    void cancel() { drop(DatasetState::dsBrowse); }
    // Saved: back to browsing; returns which fields the user had changed.
    std::vector<bool> saved();

    const std::optional<QByteArray> &value(int field) const { return m_values.at(std::size_t(field)); }
    const std::vector<std::optional<QByteArray>> &values() const { return m_values; }
    bool changed(int field) const { return m_changed.at(std::size_t(field)); }

private:
    void drop(DatasetState to);

    DatasetState m_state = DatasetState::dsInactive;
    std::vector<std::optional<QByteArray>> m_values;
    std::vector<bool> m_changed;
    bool m_modified = false;
};

} // namespace dac
