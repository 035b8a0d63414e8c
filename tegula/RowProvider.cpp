/*
 * Supplies rows from a decoder's iterator and gives filters their common base. The reader keeps
 * the iterator on the next row to deliver and closes it when destroyed. A filter first collects
 * inputs, which it then owns, and is given its size and model by one call of init; asking for
 * size, model or row bytes earlier raises. Questions about spans go to a single input of the
 * filter's own size, else the whole row counts as one span.
 */
#include "tegula/RowProvider.h"

#include "tegula/ColorModels.h"
#include "tegula/DataBuffer.h"
#include "tegula/Exception.h"
#include "tegula/ImageFileInterface.h"

namespace Tegula {

ReadRowProviderImp::ReadRowProviderImp(RowIteratorInterface* rows, const DataModel& model)
    : _rows(rows), _model(model.clone())
{
    // Without an iterator no row is delivered, but the cloned model is still there and is still
    // deleted.
    if (!_rows)
        return;
    _width = _rows->width();
    _height = _rows->height();
    try {
        _rows->start();
    } catch (...) {
        // A decoder that fails at its first row: nothing of this provider stays.
        delete _model;
        // The destructor does not run for an object whose constructor throws, so both are deleted
        // here.
        delete _rows;
        throw;
    }
    _remaining = _rows->height();
    _rowBytes = DataModel::rowBytes(static_cast<std::uint32_t>(_width > 0 ? _width : 0), _model->dataType());
}

ReadRowProviderImp::~ReadRowProviderImp()
{
    delete _model;
    if (_rows) {
        // A decoder may fail while it reads the rest of its data; a
        // destructor lets nothing out.
        try {
            // Called even when rows are left unread, and before the iterator is deleted.
            _rows->finish();
        } catch (TEGULAException* e) {
            // This exception is thrown as a pointer, so the catcher deletes it.
            delete e;
        } catch (...) {
        }
        delete _rows;
    }
}

void ReadRowProviderImp::getNextRow(DataBuffer& row)
{
    if (!_rows || _remaining <= 0)
        return;
    _rows->readRow(row);
    // No step after the last row: three rows take three reads and two steps.
    if (--_remaining > 0)
        _rows->nextRow();
}

bool ReadRowProviderImp::restIs(RowFill fill) const
{
    // The iterator's current row is the next one delivered.
    return _rows && (_remaining <= 0 || (fill == RowFill::Zeros && _rows->zeroRowsFrom() <= _height - _remaining));
}

Size& ReadRowProviderImp::size(Size& out) const
{
    out = Size{_width, _height};
    return out;
}

bool ReadRowProviderImp::nextSpan(int& first, int& count)
{
    first = 0;
    count = _width;
    return true;
}

ImageFilter::~ImageFilter()
{
    for (int i = 0; i < _count; ++i)
        delete _inputs[i];
    // _room is part of the object itself; just an array that has replaced it is deleted.
    if (_inputs != _room)
        delete[] _inputs;
    delete _model;
}

bool ImageFilter::addInput(RowProviderInterface*& input)
{
    if (!input)
        return false;
    if (_count == _capacity) {
        // Allocated before anything changes, so a failure here leaves the inputs as they were.
        auto** grown = new RowProviderInterface*[static_cast<std::size_t>(_capacity) + 5]();
        for (int i = 0; i < _count; ++i)
            grown[i] = _inputs[i];
        if (_inputs != _room)
            delete[] _inputs;
        _inputs = grown;
        _capacity += 5;
    }
    _inputs[_count++] = input;
    return true;
}

bool ImageFilter::addInput(RowProviderInterface*& input, const DataModel& required)
{
    if (!input)
        return false;
    RowProviderInterface* converted = convertRows(input, required);
    if (!converted)
        return false;
    // The caller's pointer now names the converted rows, which are what the filter owns.
    input = converted;
    return addInput(input);
}

void ImageFilter::init(Size size)
{
    if (_model)
        raise<ImageFilterException>("Init has already been called", 4);
    // This form copies the model of its one input, so the input must be added first; the form that
    // is given a model takes any number of inputs.
    if (_count == 0)
        raise<ImageFilterException>("No valid inputs", 1);
    if (_count > 1)
        raise<ImageFilterException>("Too many connected inputs", 3);
    _model = _inputs[0]->dataModel().clone();
    _width = size.width;
    _height = size.height;
}

void ImageFilter::init(Size size, const DataModel& model)
{
    if (_model)
        raise<ImageFilterException>("Init has already been called", 4);
    _model = model.clone();
    _width = size.width;
    _height = size.height;
}

RowProviderInterface* ImageFilter::input(int index) const
{
    if (_count == 0)
        raise<ImageFilterException>("No valid inputs", 1);
    // No inputs at all raises above, while an index out of range answers null.
    return index >= 0 && index < _count ? _inputs[index] : nullptr;
}

void ImageFilter::_requireInit() const
{
    if (!_model)
        raise<ImageFilterException>("Init has not been called", 0);
}

Size& ImageFilter::size(Size& out) const
{
    _requireInit();
    out = Size{_width, _height};
    return out;
}

const DataModel& ImageFilter::dataModel() const
{
    _requireInit();
    return *_model;
}

int ImageFilter::rowBytes() const
{
    _requireInit();
    return DataModel::rowBytes(static_cast<std::uint32_t>(_width > 0 ? _width : 0), _model->dataType());
}

bool ImageFilter::isValid() const
{
    if (_count == 0 || !_model)
        return false;
    // Inputs that are filters ask their own inputs in turn, so one invalid step makes the filters
    // above it invalid.
    for (int i = 0; i < _count; ++i)
        if (!_inputs[i]->isValid())
            return false;
    return true;
}

RowProviderInterface* ImageFilter::_singleInputOfOwnSize() const
{
    if (_count != 1 || !_model)
        return nullptr;
    Size inputSize;
    _inputs[0]->size(inputSize);
    // An input's spans count its own columns, which fit this filter's rows just when the sizes
    // agree.
    return inputSize.width == _width && inputSize.height == _height ? _inputs[0] : nullptr;
}

bool ImageFilter::hasSpans() const
{
    RowProviderInterface* single = _singleInputOfOwnSize();
    return single ? single->hasSpans() : false;
}

bool ImageFilter::nextSpan(int& first, int& count)
{
    if (RowProviderInterface* single = _singleInputOfOwnSize())
        return single->nextSpan(first, count);
    first = 0;
    count = _width;
    return true;
}

void ImageFilter::resetSpans()
{
    if (_count == 1)
        _inputs[0]->resetSpans();
}

int ImageFilter::spanCount() const
{
    RowProviderInterface* single = _singleInputOfOwnSize();
    return single ? single->spanCount() : 1;
}

void ImageFilter::convertPixel(ImagePixel& pixel)
{
    for (int i = 0; i < _count; ++i) {
        auto* filter = dynamic_cast<ImageFilter*>(_inputs[i]);
        if (!filter)
            return;
        // The pixel goes down through the first input alone, as both ways out end the loop in its
        // first round; nothing is changed here itself.
        filter->convertPixel(pixel);
        return;
    }
}

} // namespace Tegula
