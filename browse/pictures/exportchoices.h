#pragma once

#include "browse/pictures/pictureservices.h"

#include <string>
#include <vector>

/// What the export dialog offers for one source picture: the file types (from the filter list)
/// and, where the size matters, the resolutions. Kept apart from the dialog so that every host
/// of the control (and the command line) makes the same choices.
class CExportChoices {
public:
    /// Builds the lists for the source path. controlResolution is the control's Resolution
    /// (-1 when none was chosen), the first selection for Photo CD and FlashPix sources.
    CExportChoices(CPictureServices& services, const std::string& sourcePath, int controlResolution = -1);

    /// The source's extension after its last ".", upper case (empty without one).
    const std::string& SourceExtension() const { return m_sourceExtension; }
    bool SourceIsLineArt() const { return m_lineArt; }
    bool SourceIsMultiResolution() const { return m_multiResolution; }

    /// The file types, one entry per offered filter, in the list's order.
    const std::vector<std::string>& Ids() const { return m_ids; }
    const std::vector<std::string>& Descriptions() const { return m_descriptions; }
    /// The file-type text: description, zero byte, "*.ID", zero byte for each, then a zero byte.
    const std::string& FilterText() const { return m_filterText; }
    /// The entry of the source's own format, counting from 1 (0 when none).
    int SelectedType() const { return m_selectedType; }
    /// The index (from 0) of the first type with this ID, or -1.
    int TypeIndex(const std::string& id) const;

    /// Whether the dialog has a resolution row at all.
    bool ShowsResolution() const { return m_showResolution; }
    const std::vector<vSIZE>& Resolutions() const { return m_resolutions; }
    int InitialResolution() const { return m_initialResolution; }
    /// Whether the resolution list is enabled and filled for the type with this ID.
    bool ResolutionEnabledFor(const std::string& id) const;

    /// A file name with the text after its last "." (after the last folder separator) replaced
    /// by the ID; names without such a "." are kept.
    static std::string ReplaceExtension(const std::string& name, const std::string& id);
    /// The final target: "." and the ID appended unless the path already ends in them (any case).
    static std::string FinalPath(const std::string& path, const std::string& id);

    /// The line-art raster sizes and the one selected at first.
    static constexpr vSIZE kLineArtSizes[] = {{640, 480}, {800, 600}, {1024, 768}};
    static constexpr int kLineArtInitial = 2;
    /// The Photo CD and FlashPix level selected when the control has none.
    static constexpr int kMultiResolutionInitial = 3;

private:
    CPictureServices& m_services;
    std::string m_sourceExtension;
    bool m_lineArt = false;
    bool m_multiResolution = false;
    bool m_showResolution = false;
    std::vector<std::string> m_ids;
    std::vector<std::string> m_descriptions;
    std::string m_filterText;
    int m_selectedType = 0;
    std::vector<vSIZE> m_resolutions;
    int m_initialResolution = -1;
};
