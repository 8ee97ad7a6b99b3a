/*
 * Every change of state goes through code that resets the values, the changed flags and the
 * modified mark together, so the three stay in step.
 */
#include "dac/EditBuffer.h"

#include "common/Errors.h"

namespace dac {

void EditBuffer::drop(DatasetState to)
{
    m_state = to;
    m_values.clear();
    m_changed.clear();
    m_modified = false;
}

void EditBuffer::beginEdit(std::vector<std::optional<QByteArray>> values)
{
    // Sized before the move below, which leaves the parameter empty.
    m_changed.assign(values.size(), false);
    m_values = std::move(values);
    m_modified = false;
    m_state = DatasetState::dsEdit;
}

void EditBuffer::beginInsert(std::size_t fields)
{
    m_values.assign(fields, std::nullopt);
    m_changed.assign(fields, false);
    m_modified = false;
    m_state = DatasetState::dsInsert;
}

void EditBuffer::set(int field, std::optional<QByteArray> value)
{
    if (!editing())
        throw DorvaneError(QStringLiteral("Dataset not in edit or insert mode"));
    // A field outside the record, negative ones included, makes at() throw before a flag is
    // touched.
    m_values.at(std::size_t(field)) = std::move(value);
    m_changed.at(std::size_t(field)) = true;
    m_modified = true;
}

void EditBuffer::fill(int field, std::optional<QByteArray> value)
{
    m_values.at(std::size_t(field)) = std::move(value);
}

void EditBuffer::takeTheirs(int field, std::optional<QByteArray> value)
{
    m_values.at(std::size_t(field)) = std::move(value);
    // The modified mark stays, even when no changed field remains.
    m_changed.at(std::size_t(field)) = false;
}

std::vector<bool> EditBuffer::saved()
{
    // Taken out first, because drop clears the flags.
    std::vector<bool> changed = std::move(m_changed);
    drop(DatasetState::dsBrowse);
    return changed;
}

} // namespace dac
