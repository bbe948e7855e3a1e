#include "winapp/WindowRules.h"

#include <algorithm>

namespace trimeld::winapp {

std::u16string DirectoryPart(std::u16string_view fileName) {
    const std::size_t separator = fileName.find_last_of(u"\\:");
    if (separator == std::u16string_view::npos)
        return {};
    return std::u16string(fileName.substr(0, separator + 1));
}

std::u16string InitialFolder(std::u16string_view stlName) {
    std::u16string folder = DirectoryPart(stlName);
    // "C:\" names the root and must keep its "\"; "C:" is left as it is.
    if (folder.size() > 1 && folder.back() == u'\\' && folder[folder.size() - 2] != u':')
        folder.pop_back();
    return folder;
}

std::u16string OpenFilter(std::u16string_view filterText) {
    std::u16string filter(filterText);
    std::replace(filter.begin(), filter.end(), u'|', u'\0');
    // The list ends with an empty entry: one NUL closes the last text, the
    // second one (the string's own) closes the list.
    filter.push_back(u'\0');
    return filter;
}

int Scaled(int pixels, unsigned dpi) noexcept {
    const long long scaled = static_cast<long long>(pixels) * dpi;
    return static_cast<int>((scaled + (scaled >= 0 ? 48 : -48)) / 96);
}

TPoint CentredPosition(const TArea& desktop, int width, int height) noexcept {
    const int left = desktop.left + (desktop.width - width) / 2;
    const int top = desktop.top + (desktop.height - height) / 2;
    return {std::max(left, desktop.left), std::max(top, desktop.top)};
}

} // namespace trimeld::winapp
