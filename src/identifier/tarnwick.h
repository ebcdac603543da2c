#pragma once
// The Tarnwick's core state. (Skeleton: the identifier developer fills it.)

class CAppCore;

class CTarnwick {
public:
    explicit CTarnwick(CAppCore& app);
    void Open();
    bool visible = true;

private:
    CAppCore& app_;
};
