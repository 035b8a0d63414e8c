#pragma once

#include "tegula/DataModel.h"
#include "tegula/Geometry.h"

namespace Tegula {

class DataBuffer;
class RowIteratorInterface;

// A pixel of rows known without reading them: every bit clear (a reader
// past the end of its data) or every bit set (white paper of a page that
// failed).
enum class RowFill { Zeros, Ones };

// A pull stream of rows, top row first, each delivered once.
class RowProviderInterface {
public:
    virtual ~RowProviderInterface() = default;
    virtual void getNextRow(DataBuffer& row) = 0;
    virtual int rowsRemaining() const = 0;
    virtual Size& size(Size& out) const = 0;
    virtual const DataModel& dataModel() const = 0;
    virtual bool hasSpans() const = 0;
    virtual bool nextSpan(int& first, int& count) = 0;
    virtual void resetSpans() = 0;
    virtual int spanCount() const = 0;
    virtual int rowBytes() const = 0;
    virtual bool isValid() const = 0;
    // True when every pixel of the rows still to come is known to be `fill`
    // without being read: a copy into an image cleared to it may stop here.
    virtual bool restIs(RowFill) const { return false; }
};

// Rows of a codec's row iterator, which it owns.
class ReadRowProviderImp : public RowProviderInterface {
public:
    ReadRowProviderImp(RowIteratorInterface* rows, const DataModel& model);
    ~ReadRowProviderImp() override;

    void getNextRow(DataBuffer& row) override;
    int rowsRemaining() const override { return _remaining; }
    Size& size(Size& out) const override;
    const DataModel& dataModel() const override { return *_model; }
    bool hasSpans() const override { return false; }
    bool nextSpan(int& first, int& count) override;
    void resetSpans() override {}
    int spanCount() const override { return 1; }
    int rowBytes() const override { return _rowBytes; }
    bool isValid() const override { return _rows != nullptr; }
    bool restIs(RowFill fill) const override;

private:
    RowIteratorInterface* _rows;
    DataModel* _model;
    int _width = 0;
    int _height = 0;
    int _rowBytes = 0;
    int _remaining = 0;
};

// A row provider that pulls from inputs it owns. Built in the constructor:
// inputs added, then one init.
class ImageFilter : public RowProviderInterface {
public:
    ImageFilter(const ImageFilter&) = delete;
    ImageFilter& operator=(const ImageFilter&) = delete;
    ~ImageFilter() override;

    Size& size(Size& out) const override;
    const DataModel& dataModel() const override;
    bool hasSpans() const override;
    bool nextSpan(int& first, int& count) override;
    void resetSpans() override;
    int spanCount() const override;
    int rowBytes() const override;
    bool isValid() const override;
    virtual void convertPixel(ImagePixel& pixel);

    int inputCount() const noexcept { return _count; }
    int inputCapacity() const noexcept { return _capacity; }

protected:
    ImageFilter() noexcept = default;
    bool addInput(RowProviderInterface*& input);
    // Converts the input to `required` first (replacing the caller's pointer
    // with the converter); false, leaving the input with the caller, when
    // the models do not convert.
    bool addInput(RowProviderInterface*& input, const DataModel& required);
    void init(Size size);
    void init(Size size, const DataModel& model);
    RowProviderInterface* input(int index) const;

private:
    void _requireInit() const;
    RowProviderInterface* _singleInputOfOwnSize() const;

    RowProviderInterface* _room[5] = {};
    RowProviderInterface** _inputs = _room;
    int _capacity = 5;
    int _count = 0;
    DataModel* _model = nullptr;
    int _width = 0;
    int _height = 0;
};

} // namespace Tegula
