#pragma once
// Internal to the session's sources (fitwellsession.cpp, calibtransfer.cpp): the one guard that
// makes a device operation one operation on one held link.

#include "fitwellsession.h"
#include "operation.h"

#include <memory>

// Made where a device operation begins; an operation run inside another (the tech number inside a
// read, the as-found read inside a write) joins the outer one.
class TFitwellSession::TOperationScope {
public:
    explicit TOperationScope(TFitwellSession& aSession) : FSession(aSession)
    {
        if (!FSession.FOperation) {
            FOwn = std::make_unique<TExchangeOperation>(FSession.FExchangeInterface);
            FSession.FOperation = FOwn.get();
        }
    }
    ~TOperationScope()
    {
        if (FOwn)
            FSession.FOperation = nullptr;
    }
    TOperationScope(const TOperationScope&) = delete;
    TOperationScope& operator=(const TOperationScope&) = delete;

private:
    TFitwellSession& FSession;
    std::unique_ptr<TExchangeOperation> FOwn;
};
