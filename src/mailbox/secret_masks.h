#pragma once
// The secrets one mailbox logged in with, in every form they went out in
// (net/secret_forms.h), taken out of whatever it hands on to be shown:
// servers repeat what they were sent ("-ERR bad password hunter2").

#include <algorithm>
#include <string>
#include <vector>

#include "base/masked_text.h"
#include "mailbox/layer.h"

namespace quillmere::mailbox {

class CSecretMasks {
public:
    // Adds `forms`, each once; a longer form is masked whole before a
    // shorter one inside it.
    void Add(std::vector<std::string> forms) {
        for (std::string& form : forms)
            if (!form.empty() && std::find(forms_.begin(), forms_.end(), form) == forms_.end())
                forms_.push_back(std::move(form));
        std::stable_sort(forms_.begin(), forms_.end(),
                         [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    }
    void Add(const CSecretMasks& other) { Add(other.forms_); }
    // `text` with every form shown as base::kMaskedSecret.
    std::string Hide(std::string text) const {
        for (const std::string& form : forms_) text = MaskedText(std::move(text), form);
        return text;
    }
    bool Empty() const { return forms_.empty(); }

private:
    std::vector<std::string> forms_;
};

}  // namespace quillmere::mailbox
