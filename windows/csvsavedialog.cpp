/*
 * Turns a touch on a place and a typed name into one full path, kept in chosenPath; nothing is
 * written to disk here. The entries of places and the rows of placeList run in parallel, so a row
 * number is an index into places, and refreshPlaces() rebuilds both together. confirm() runs the
 * checks in a fixed order: a place is chosen, the name is acceptable, the place is still there, an
 * existing file may be replaced. Only then does it set the path and accept. Callers run prepare()
 * before each exec(), so that the path is cleared and the media are looked up afresh.
 */
#include "csvsavedialog.h"

#include "core/trace.h"
#include "input/fixedsizedialog.h"
#include "input/lineeditembedded.h"
#include "input/messageboxes.h"
#include "input/touchsize.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QStorageInfo>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString messageTitle = QStringLiteral("Сообщение");
// What a FAT-formatted stick refuses in a name, besides the separator.
const QString forbiddenCharacters = QStringLiteral("\\/:*?\"<>|");

// A place is a large row, easy to hit with a gloved finger.
constexpr int PlaceRowPx = TouchSize::Least * 3 / 2;
constexpr int VisiblePlaceRows = 4;
constexpr int PlaceListMinimumWidth = 460;
// Multiplied before it is divided: in integers 3 / 2 alone would be 1 and the enlargement would be
// lost.
constexpr int LargeButtonPx = TouchSize::Least * 3 / 2;
constexpr int LargeButtonMinimumWidth = 180;
constexpr int ButtonIconPx = 32;
// Typed names stay well under the 255 bytes a file system takes, Cyrillic included.
constexpr int FileNameMaxLength = 100;
// Counted in UTF-8 bytes, so the character limit does not cover it: 100 Cyrillic letters with
// ".csv" take 204 bytes, but 100 characters of three bytes each take 300.
constexpr int FileNameMaxBytes = 255;

// Links are left out, so a link lying in a media root is not offered as a place.
const QDir::Filters subfolders = QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks;

// Something is mounted right at this folder, not just somewhere above it.
bool isMountPoint(const QString& path)
{
    // QStorageInfo describes the volume that holds the path. For a plain folder its root is a
    // folder further up, the two paths differ and the answer is no. Both sides are made canonical,
    // so a link on the way does not spoil the comparison.
    const QStorageInfo storage(path);
    return storage.isValid() && storage.isReady()
           && QFileInfo(storage.rootPath()).canonicalFilePath() == QFileInfo(path).canonicalFilePath();
}

// A folder left behind for a medium that is not there is empty.
bool holdsAnything(const QString& path)
{
    // Hidden and system entries count as well: a medium with nothing but dot files on it is still
    // offered.
    return !QDir(path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

bool holdsFiles(const QString& path)
{
    // Folders do not count here. A user's folder under a media root holds the folders of that
    // user's media, and would pass for a medium itself if they did.
    return !QDir(path).isEmpty(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

QString mediumName(const QString& path)
{
    // The volume label is asked for only at a mount point; elsewhere it would be the label of the
    // volume around the folder. Without a label the folder's own name is shown.
    const QString label = isMountPoint(path) ? QStorageInfo(path).name() : QString();
    return label.isEmpty() ? QFileInfo(path).fileName() : label;
}

QString rowText(bool home, const QString& name)
{
    return home ? QStringLiteral("Домашняя папка") : QStringLiteral("Съёмный носитель «%1»").arg(name);
}

QPushButton* largeButton(const QString& text, const QString& icon, QWidget* parent)
{
    auto* button = new QPushButton(QIcon(icon), text, parent);
    button->setIconSize(QSize(ButtonIconPx, ButtonIconPx));
    button->setMinimumSize(LargeButtonMinimumWidth, LargeButtonPx);
    // Push buttons in a dialog are auto-default: Enter in the name field would press one of them.
    // Without focus they also leave it in the field when touched.
    button->setAutoDefault(false);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

const QString CsvSaveDialog::DefaultExtension = QStringLiteral(".csv");

CsvSaveDialog::CsvSaveDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint)
    , homePath(QDir::homePath())
    , mediaRootPaths{QStringLiteral("/media"), QStringLiteral("/run/media")}
{
    // The order matters: settle() works on the layout that build() creates. The places are not
    // looked up here, the list stays empty until refreshPlaces() runs.
    build();
    FixedSizeDialog::settle(this);
    questionBox = MessageBoxes::question(this);
    infoBox = MessageBoxes::warning(this);
}

CsvSaveDialog::~CsvSaveDialog()
{
    trace("~CsvSaveDialog()\n");
}

void CsvSaveDialog::build()
{
    setWindowTitle(QStringLiteral("Сохранение файла"));
    auto* layout = new QVBoxLayout(this);

    layout->addWidget(new QLabel(QStringLiteral("Куда сохранить:"), this));
    auto* placeRow = new QHBoxLayout;
    placeList = new QListWidget(this);
    placeList->setObjectName(QStringLiteral("placeList"));
    placeList->setSelectionMode(QAbstractItemView::SingleSelection);
    placeList->setFocusPolicy(Qt::NoFocus);
    placeList->setTextElideMode(Qt::ElideMiddle);
    // Exactly four rows and the frame on both sides; a fifth place is reached by scrolling.
    placeList->setMinimumSize(PlaceListMinimumWidth,
                              VisiblePlaceRows * PlaceRowPx + 2 * placeList->frameWidth());
    placeRow->addWidget(placeList, 1);
    refreshButton = largeButton(QStringLiteral("Обновить\nсписок"), QStringLiteral(":/images/reload.png"), this);
    refreshButton->setObjectName(QStringLiteral("refreshButton"));
    placeRow->addWidget(refreshButton, 0, Qt::AlignTop);
    layout->addLayout(placeRow);

    layout->addWidget(new QLabel(QStringLiteral("Имя файла:"), this));
    fileNameEdit = new LineEditEmbedded(this);
    fileNameEdit->setObjectName(QStringLiteral("fileNameEdit"));
    fileNameEdit->setKeyboardType(Keyboard::FullsizeKeyboard);
    fileNameEdit->setDescription(QStringLiteral("Имя файла"));
    fileNameEdit->setFocusPolicy(Qt::ClickFocus);
    fileNameEdit->setMaxLength(FileNameMaxLength);
    fileNameEdit->setMinimumHeight(TouchSize::Least);
    layout->addWidget(fileNameEdit);

    auto* buttons = new QHBoxLayout;
    saveButton = largeButton(QStringLiteral("Сохранить"), QStringLiteral(":/images/db_update.png"), this);
    saveButton->setObjectName(QStringLiteral("saveButton"));
    cancelButton = largeButton(QStringLiteral("Отмена"), QStringLiteral(":/images/exit_1.png"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    buttons->addWidget(saveButton);
    buttons->addStretch(1);
    buttons->addWidget(cancelButton);
    layout->addLayout(buttons);

    connect(saveButton, &QPushButton::clicked, this, &CsvSaveDialog::confirm);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(refreshButton, &QPushButton::clicked, this, &CsvSaveDialog::refreshPlaces);
    // The on-screen keyboard hands back what was typed; the field cuts it to its length.
    connect(fileNameEdit, &QLineEdit::textEdited, this, [this](const QString& text) {
        // setText() does not emit textEdited, so this does not call itself. When the text already
        // matches, the field is left alone and the cursor keeps its position.
        if (fileNameEdit->text() != text)
            fileNameEdit->setText(text);
    });
}

void CsvSaveDialog::setExtension(const QString& extension)
{
    fileExtension = extension;
}

void CsvSaveDialog::setRoots(const QString& home, const QStringList& mediaRoots)
{
    homePath = home;
    mediaRootPaths = mediaRoots;
    refreshPlaces();
}

void CsvSaveDialog::prepare(const QString& suggestedName)
{
    // A dialog cancelled after an earlier success must not hand out the earlier path.
    chosenPath.clear();
    refreshPlaces();
    fileNameEdit->setText(suggestedName);
}

QStringList CsvSaveDialog::placePaths() const
{
    QStringList paths;
    for (const Place& place : places)
        paths << place.path;
    return paths;
}

void CsvSaveDialog::refreshPlaces()
{
    // chosenPlace() points into places, so the path is copied out before the list is cleared. It
    // also has to be asked while the rows still match the entries.
    const Place* before = chosenPlace();
    const QString preferred = before ? before->path : QString();
    places.clear();
    // Home is added first and so becomes row 0. Its name stays empty, because rowText() has a
    // fixed text for it, and it is not marked as a mount point, so placeIsThere() asks only for
    // the folder.
    if (QFileInfo(homePath).isDir())
        places.append({QDir(homePath).absolutePath(), QString(), false, true});
    for (const QString& root : std::as_const(mediaRootPaths))
        addMediaUnder(root);
    showPlaces(preferred);
}

void CsvSaveDialog::addMediaUnder(const QString& root)
{
    const QFileInfoList entries = QDir(root).entryInfoList(subfolders, QDir::Name);
    for (const QFileInfo& entry : entries) {
        const QString path = entry.absoluteFilePath();
        // With root /media, a stick mounted at /media/STICK is taken here, and so is a folder with
        // files right in it. /media/user, holding only folders, falls through, and
        // /media/user/STICK is found one level deeper.
        if (isMountPoint(path) || holdsFiles(path)) {
            addMedium(path);
            continue;
        }
        // A user's folder: the media mounted for that user are inside it.
        const QFileInfoList inner = QDir(path).entryInfoList(subfolders, QDir::Name);
        for (const QFileInfo& medium : inner) {
            const QString mediumPath = medium.absoluteFilePath();
            // At this depth folders count as content too; only an empty folder with nothing
            // mounted on it is passed over.
            if (isMountPoint(mediumPath) || holdsAnything(mediumPath))
                addMedium(mediumPath);
        }
    }
}

void CsvSaveDialog::addMedium(const QString& path)
{
    // Compared by canonical path, so a folder reached through two roots, or the home folder lying
    // under a root, is listed once, under the path found first.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const bool known = std::any_of(places.cbegin(), places.cend(), [&canonical](const Place& place) {
        return QFileInfo(place.path).canonicalFilePath() == canonical;
    });
    // The mount state is recorded as it is now; placeIsThere() later holds the place to it.
    if (!known)
        places.append({path, mediumName(path), isMountPoint(path), false});
}

void CsvSaveDialog::showPlaces(const QString& preferred)
{
    placeList->clear();
    for (const Place& place : std::as_const(places)) {
        // Made with the list as its parent, the item appends itself, which keeps the rows in the
        // order of places.
        auto* item = new QListWidgetItem(rowText(place.home, place.name), placeList);
        item->setToolTip(QDir::toNativeSeparators(place.path));
        item->setSizeHint(QSize(0, PlaceRowPx));
    }
    // The place chosen last while it is there; else a medium, which is what a
    // file is carried away on.
    auto chosen = std::find_if(places.cbegin(), places.cend(),
                               [&preferred](const Place& place) { return place.path == preferred; });
    // With home in row 0, two media after it and the preferred place gone, row 1 is chosen. An
    // empty preference matches no place and ends here as well.
    if (chosen == places.cend())
        chosen = std::find_if(places.cbegin(), places.cend(), [](const Place& place) { return !place.home; });
    if (chosen == places.cend())
        chosen = places.cbegin();
    // Row -1 leaves nothing chosen when there are no places at all; chosenPlace() then returns
    // null.
    placeList->setCurrentRow(chosen == places.cend() ? -1 : int(chosen - places.cbegin()));
}

const CsvSaveDialog::Place* CsvSaveDialog::chosenPlace() const
{
    // The pointer is good only until places changes, that is until the next refreshPlaces().
    const int row = placeList->currentRow();
    return row >= 0 && row < places.size() ? &places.at(row) : nullptr;
}

bool CsvSaveDialog::placeIsThere(const Place& place) const
{
    // The folder of a mount point can outlive its medium, and a file written there would land on
    // the volume beneath. A place that was mounted when listed must therefore still be mounted;
    // for others the folder is enough.
    return QFileInfo(place.path).isDir() && (!place.mountPoint || isMountPoint(place.path));
}

QString CsvSaveDialog::completedFileName(const QString& typed, const QString& extension)
{
    const QString name = typed.trimmed();
    // "report.CSV" stays as it is, "report.txt" becomes "report.txt.csv".
    return name.endsWith(extension, Qt::CaseInsensitive) ? name : name + extension;
}

QString CsvSaveDialog::fileNameRefusal(const QString& typed, const QString& extension)
{
    // Checked in trimmed form, the same form completedFileName() builds on, so the name judged
    // here is the name written.
    const QString name = typed.trimmed();
    if (name.isEmpty())
        return QStringLiteral("Введите имя файла.");
    const bool forbidden = std::any_of(name.cbegin(), name.cend(), [](QChar c) {
        return forbiddenCharacters.contains(c) || c.category() == QChar::Other_Control || c.isNull();
    });
    if (forbidden)
        return QStringLiteral("Символы \\ / : * ? \" < > | и управляющие символы в имени файла не допустимы.");
    // A leading dot hides a file on Unix systems, and a leading dash reads as an option to
    // command-line tools.
    if (name.startsWith(QLatin1Char('.')) || name.startsWith(QLatin1Char('-')) || name.contains(QLatin1String("..")))
        return QStringLiteral("Имя файла не может начинаться с точки или дефиса и содержать две точки подряд.");
    // Measured with the extension added, as it will stand on the disk.
    if (completedFileName(name, extension).toUtf8().size() > FileNameMaxBytes)
        return QStringLiteral("Имя файла слишком длинное. Сократите его.");
    return QString();
}

bool CsvSaveDialog::mayWrite(const QString& path, const QString& name)
{
    // exists() follows links and says no for one whose target is missing, so isSymLink() is asked
    // too: writing through such a link would create its target elsewhere.
    const QFileInfo existing(path);
    if (!existing.exists() && !existing.isSymLink())
        return true;
    // These boxes are called directly and not through warn(), so the name is escaped here, once:
    // "a&b" must show as typed.
    const QString shown = name.toHtmlEscaped();
    // A link could lead out of the chosen place; a folder is no file to replace.
    if (existing.isSymLink() || !existing.isFile()) {
        MessageBoxes::tell(infoBox, messageTitle,
                           QStringLiteral("В выбранном месте уже есть папка или ссылка с именем «%1». "
                                          "Введите другое имя файла.")
                               .arg(shown));
        return false;
    }
    return MessageBoxes::ask(questionBox, messageTitle,
                             QStringLiteral("Файл «%1» уже есть в выбранном месте. Заменить его?").arg(shown));
}

void CsvSaveDialog::confirm()
{
    const Place* place = chosenPlace();
    if (!place) {
        warn(QStringLiteral("Выберите, куда сохранить файл: домашнюю папку или носитель."));
        return;
    }
    const QString typed = fileNameEdit->text();
    const QString refusal = fileNameRefusal(typed, fileExtension);
    if (!refusal.isEmpty()) {
        warn(refusal);
        return;
    }
    if (!placeIsThere(*place)) {
        // The home folder has no name of its own, so its row text stands in.
        const QString gone = place->home ? rowText(true, QString()) : place->name;
        warn(QStringLiteral("Место «%1» недоступно: носитель извлечён или отключён. Вставьте носитель снова "
                            "или выберите другое место и нажмите «Сохранить» ещё раз.")
                 .arg(gone));
        // Takes the lost place off the list and selects another, but does not save there: the user
        // has to press again. The place pointer is dead from here on.
        refreshPlaces();
        return;
    }
    const QString name = completedFileName(typed, fileExtension);
    const QString path = QDir(place->path).filePath(name);
    if (!mayWrite(path, name))
        return;
    // Set only after every check has passed, immediately before the dialog is accepted.
    chosenPath = path;
    accept();
}

// Takes plain text and escapes all of it, the fixed wording included: the refusal that lists < and
// > would otherwise be read as markup. Text already escaped would show its entities.
void CsvSaveDialog::warn(const QString& text)
{
    // The box shows rich text: a typed name shows as itself.
    MessageBoxes::tell(infoBox, messageTitle, text.toHtmlEscaped());
}
