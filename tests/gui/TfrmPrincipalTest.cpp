// The main window on Qt's offscreen platform: controls and layout, start-up gates and fields,
// the port field, the progress icons, the view the run drives, the error and close handlers, the
// run on its worker thread (rows in batches, questions, closing once and twice), the progress
// line and the rows' percent and dry-run verdicts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "BoxWatcher.h"
#include "JpegWriter.h"
#include "gui/QtText.h"
#include "gui/TUpDown.h"
#include "gui/TfrmPrincipal.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "support/ManualClock.h"

namespace ab {
namespace {

using test::ManualClock;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::BoxRecord;
using test::BoxWatcher;

// Expected title of the boxes shown by ShowMessage, by errors that escape a run or come from the
// worker, and by a broken logo; the started window also reports it as ApplicationTitle().
const QString kAppTitle = QStringLiteral("Atualizador Brevant Sistemas.");

// Builds the six arguments in the order the window reads them (caption, host, port, sistema, flag,
// code), converting each from UTF-8 to UTF-16 as Start expects before it joins them into a command
// line.
std::vector<std::u16string> Args(const char* caption, const char* host, const char* port,
                                 const char* sistema, const char* flag, const char* code) {
    return {FromUtf8(caption), FromUtf8(host), FromUtf8(port),
            FromUtf8(sistema), FromUtf8(flag), FromUtf8(code)};
}

// The one argument set that passes every gate: port "3000" becomes position 3000, sistema "01"
// becomes Sistema() u"S01\\", and the flag "normal" leaves test mode off.
std::vector<std::u16string> GoodArgs() {
    return Args("Meu Sistema", "servidor.local", "3000", "01", "normal", "Vr@ndoxT");
}

// Each test gets its own temporary folder with a bin/ folder, where the program sits unless a test
// names another path, and a root/etc folder that serves as the TestEnvironment root.
class MainWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        // The folder name joins the process id and the test's name, so tests and parallel test
        // processes never share a folder; removing it first clears whatever a crashed earlier run
        // left behind.
        dir_ = fs::temp_directory_path() /
               ("ab-gui-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "bin");
        fs::create_directories(dir_ / "root" / "etc");
    }
    // The window is destroyed before its folder is removed, so a run thread that the destructor
    // releases and joins ends while the files still exist.
    void TearDown() override {
        window_.reset();
        fs::remove_all(dir_);
    }

    // Adds the ini file and the Testes folder under the environment root; with them the "teste"
    // flag passes, and without them (GatesRefuseTheStart) test mode is refused with
    // kTestOutsideEnvironment.
    void MakeTestEnvironment() {
        std::ofstream(dir_ / "root/etc/zv.ini") << "[zv]\n";
        fs::create_directories(dir_ / "root/mnt/zv-rede/Sistemas/Testes");
    }

    // Creates the window (running its start-up handler) with the arguments given as a process
    // would receive them; boxes shown meanwhile are answered and recorded by `boxes`.
    // `pasta` is the folder option; `program` the program's path (in bin/ when empty).
    TfrmPrincipal& Start(const std::vector<std::u16string>& args, TProgresso::TRelogio relogio = {},
                         std::u16string pasta = {}, std::u16string program = {}) {
        // With no program given, the path lies under bin/ in the test folder, which is why
        // ProgramFolder() is dir_/bin/ in StartupFillsCaptionFieldsAndState.
        if (program.empty())
            program = FromUtf8((dir_ / "bin/AtualizadorBrevant").string());
        // The program path is quoted ahead of the joined arguments. make_unique builds the new
        // window before assignment destroys any previous one, so the loops that call Start
        // repeatedly never hold two windows for long.
        window_ = std::make_unique<TfrmPrincipal>(
            CommandLine(u"\"" + program + u"\" " + CommandLine::Join(args), program),
            TestEnvironment(dir_ / "root"), nullptr, std::move(relogio), std::move(pasta));
        return *window_;
    }

    // Reads the display text of column 0, the model's only column; a row past the end gives an
    // empty string.
    QString RowText(int row) {
        return Find<QTreeView>("lv")->model()->index(row, 0).data().toString();
    }
    int RowCount() { return Find<QTreeView>("lv")->model()->rowCount(); }

    // Searches all descendants by objectName. A missing widget fails the test without stopping it
    // and returns null, so a caller that goes on to dereference the result should ASSERT on it
    // first.
    template <typename T>
    T* Find(const char* name) {
        T* w = window_->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    fs::path dir_;
    std::unique_ptr<TfrmPrincipal> window_;
};

// Checks every recorded property of a box. The buttons default to a single OK, and the plain-text
// format means markup inside file names such as "<b>" is shown literally, not rendered.
void ExpectBox(const BoxRecord& box, const QString& title, QMessageBox::Icon icon,
               std::u16string_view text, QStringList buttons = {QStringLiteral("OK")}) {
    EXPECT_EQ(box.title, title);
    EXPECT_EQ(box.icon, icon);
    EXPECT_EQ(box.text, ToQString(text));
    EXPECT_EQ(box.format, Qt::PlainText);
    EXPECT_EQ(box.buttons, buttons);
}

// Runs the full start-up with good arguments, then checks the fixed form against a table of
// parents, positions, sizes and texts.
TEST_F(MainWindow, ControlsPositionsSizesAndTexts) {
    BoxWatcher boxes;
    TfrmPrincipal& w = Start(GoodArgs());
    EXPECT_TRUE(boxes.Boxes().empty());
    // Size, minimum and maximum are equal, so the window cannot be resized; the maximize hint is
    // off too while minimize stays on.
    EXPECT_EQ(w.size(), QSize(510, 367));
    EXPECT_EQ(w.minimumSize(), QSize(510, 367));
    EXPECT_EQ(w.maximumSize(), QSize(510, 367));
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(w.font().pixelSize(), 11);

    // Each entry names a widget, the objectName of its parent widget, its expected geometry and
    // its text, where nullptr means the text is not checked.
    struct Control {
        const char* name;
        const char* parent;
        QRect geometry;  // an empty size: only the position is fixed (labels size to their text)
        const char* text;
    } controls[] = {
        {"imgLogo", "frmPrincipal", {0, 0, 510, 73}, ""},
        {"lblVersaoTeste", "frmPrincipal", {8, 16, 241, 24}, "VERSÃO PARA TESTES."},
        {"Notebook1", "frmPrincipal", {0, 77, 508, 223}, nullptr},
        {"GroupBox1", "Principal", {36, 54, 433, 105}, "  Selecione o Servidor do Aplicação  "},
        {"Label2", "GroupBox1", {48, 32, 0, 0}, "Endereço: "},
        {"edtEndereco", "GroupBox1", {112, 29, 169, 21}, "servidor.local"},
        {"Label3", "GroupBox1", {48, 64, 0, 0}, "Porta: "},
        {"edtPorta", "GroupBox1", {112, 61, 97, 21}, "3000"},
        {"vPorta", "GroupBox1", {209, 61, 17, 21}, nullptr},
        {"lv", "Progresso", {0, 0, 508, 223}, nullptr},
        {"Bevel1", "frmPrincipal", {2, 315, 504, 2}, nullptr},
        {"Panel1", "frmPrincipal", {13, 308, 397, 16}, nullptr},
        {"Label1", "Panel1", {0, 0, 397, 16}, nullptr},
        {"btn_Atualizar", "frmPrincipal", {305, 332, 91, 27}, "Atualizar"},
        {"Btn_Cancelar", "frmPrincipal", {402, 332, 91, 27}, "Cancelar"},
    };
    // Checks each control's parent by objectName and its position. Size is checked only when the
    // table gives one, and text only when the table gives a string.
    for (const Control& c : controls) {
        SCOPED_TRACE(c.name);
        auto* widget = Find<QWidget>(c.name);
        ASSERT_NE(widget, nullptr);
        ASSERT_NE(widget->parentWidget(), nullptr);
        EXPECT_EQ(widget->parentWidget()->objectName(), QString::fromLatin1(c.parent));
        EXPECT_EQ(widget->pos(), c.geometry.topLeft());
        if (!c.geometry.isEmpty()) {
            EXPECT_EQ(widget->size(), c.geometry.size());
        }
        if (c.text == nullptr)
            continue;
        // Only labels, line edits, push buttons and group boxes yield a text; any other widget
        // type with a non-null text would compare an empty string.
        QString shown;
        if (auto* label = qobject_cast<QLabel*>(widget))
            shown = label->text();
        if (auto* edit = qobject_cast<QLineEdit*>(widget))
            shown = edit->text();
        if (auto* button = qobject_cast<QPushButton*>(widget))
            shown = button->text();
        if (auto* group = qobject_cast<QGroupBox*>(widget))
            shown = group->title();
        EXPECT_EQ(shown, QString::fromUtf8(c.text));
    }

    // Two pages without tabs; the server page shows.
    auto* notebook = Find<QStackedWidget>("Notebook1");
    // The two pages are found by index: 0 is the server page, 1 the progress page. ShowPage and
    // the tests below rely on this order.
    ASSERT_EQ(notebook->count(), 2);
    EXPECT_EQ(notebook->widget(0)->objectName(), QStringLiteral("Principal"));
    EXPECT_EQ(notebook->widget(1)->objectName(), QStringLiteral("Progresso"));
    EXPECT_EQ(notebook->currentIndex(), 0);

    auto* lv = Find<QTreeView>("lv");
    EXPECT_EQ(lv->model()->columnCount(), 1);
    EXPECT_EQ(lv->model()->headerData(0, Qt::Horizontal), QStringLiteral("Arquivo"));
    // A single column of width 450 inside a 508-pixel-wide view, with the header hidden; the only
    // column is "Arquivo".
    EXPECT_EQ(lv->columnWidth(0), 450);
    EXPECT_TRUE(lv->isHeaderHidden());
    EXPECT_EQ(lv->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(lv->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(lv->iconSize(), QSize(16, 16));
    EXPECT_FALSE(lv->rootIsDecorated());
    // The list's background is set to the grey (240, 240, 240) in its palette, not taken from the
    // platform style.
    EXPECT_EQ(lv->palette().color(QPalette::Base), QColor(240, 240, 240));

    auto* testLabel = Find<QLabel>("lblVersaoTeste");
    // Hidden by default; it shows only once the test flag is accepted, or just before the
    // test-environment gate refuses.
    EXPECT_TRUE(testLabel->isHidden());
    EXPECT_TRUE(testLabel->font().bold());
    EXPECT_EQ(testLabel->font().pixelSize(), 19);
    EXPECT_EQ(testLabel->palette().color(QPalette::WindowText), QColor(Qt::red));

    auto* banner = Find<QLabel>("Label1");
    // The banner line under the list is disabled, so it draws in the palette's disabled colours;
    // runs replace its text, and the end of a run restores it.
    EXPECT_FALSE(banner->isEnabled());
    EXPECT_TRUE(banner->font().bold() && banner->font().italic());
    EXPECT_TRUE(banner->text().startsWith(QStringLiteral("Brevant Sistemas")));
    EXPECT_TRUE(banner->text().endsWith(QStringLiteral("v1.0.0")));

    // An empty pixmap means no logo was loaded; a found logo is shown in
    // LogoBesideTheProgramIsDecoded.
    EXPECT_TRUE(Find<QLabel>("imgLogo")->pixmap().isNull());  // no Logo.jpg beside the program
}

// A good start leaves the window alive, copies the arguments into the caption and fields, opens
// the record set and shows no box.
TEST_F(MainWindow, StartupFillsCaptionFieldsAndState) {
    BoxWatcher boxes;
    TfrmPrincipal& w = Start(GoodArgs());
    EXPECT_FALSE(w.Terminated());
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Meu Sistema"));
    EXPECT_EQ(w.EnderecoText(), u"servidor.local");
    EXPECT_EQ(w.PortaPosition(), 3000);
    // Sistema "01" is turned into u"S01\\": an S in front and a backslash at the end.
    EXPECT_EQ(w.Sistema(), u"S01\\");
    EXPECT_FALSE(w.VersaoPraTeste());
    EXPECT_EQ(w.ApplicationTitle(), FromQString(kAppTitle));
    // The program folder is the program path's directory with a trailing slash, here dir_/bin/.
    EXPECT_EQ(w.ProgramFolder(), FromUtf8((dir_ / "bin/").string()));
    // The record set is created and active with three fields only after every gate has passed; the
    // refused starts below leave it inactive.
    EXPECT_TRUE(w.cdsSendFile().Active());
    EXPECT_EQ(w.cdsSendFile().FieldCount(), 3);
    EXPECT_TRUE(boxes.Boxes().empty());
}

// Each case gives the port argument, the spinner position it becomes and the text the field then
// shows, which is rewritten from the position.
TEST_F(MainWindow, PortArgumentParsesAsWholeNumberOrZero) {
    struct Case {
        const char* arg;
        int position;
        const char* shown;
    } cases[] = {
        {"3000", 3000, "3000"}, {"abc", 0, "0"}, {" 211", 211, "211"},       {"$10", 16, "16"},
        {"0x1F", 31, "31"},     {"-5", 0, "0"},  {"123456", 99999, "99999"},
    };
    // Each case restarts the window through Start, and the new window replaces the previous one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        Start(Args("C", "h", c.arg, "01", "n", "Vr@ndoxT"));
        ASSERT_FALSE(window_->Terminated());
        EXPECT_EQ(window_->PortaPosition(), c.position);
        EXPECT_EQ(Find<QLineEdit>("edtPorta")->text(), QString::fromLatin1(c.shown));
    }
}

// Test mode needs the flag to equal "TESTE" after ASCII upper-casing: any letter case passes, but
// a trailing space or an extra letter does not. The environment is created first so the gate does
// not refuse.
TEST_F(MainWindow, TestFlagIsUpperCasedAsciiEqualToTeste) {
    MakeTestEnvironment();
    struct Case {
        const char* flag;
        bool test;
    } cases[] = {{"teste", true},   {"Teste", true},   {"TESTE", true},
                 {"TESTE ", false}, {"testes", false}, {"n", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag);
        BoxWatcher boxes;
        TfrmPrincipal& w = Start(Args("C", "h", "211", "01", c.flag, "Vr@ndoxT"));
        EXPECT_FALSE(w.Terminated());
        EXPECT_EQ(w.VersaoPraTeste(), c.test);
        // The red test label is visible exactly when test mode is on.
        EXPECT_EQ(!Find<QLabel>("lblVersaoTeste")->isHidden(), c.test);
        EXPECT_TRUE(boxes.Boxes().empty());
    }
}

// Each case must end the start-up with one critical "Error" box and a terminated, invisible window
// that has no record set.
TEST_F(MainWindow, GatesRefuseTheStart) {
    struct Case {
        const char* what;
        std::vector<std::u16string> args;
        std::u16string_view message;
        bool testLabelShown;
    } cases[] = {
        {"no arguments", {}, TfrmPrincipal::kAccessDenied, false},
        {"wrong code", Args("C", "h", "211", "01", "n", "vr@ndoxT"), TfrmPrincipal::kAccessDenied,
         false},
        {"code with a trailing space", Args("C", "h", "211", "01", "n", "Vr@ndoxT "),
         TfrmPrincipal::kAccessDenied, false},
        {"empty quoted caption shifts the code away", Args("", "h", "211", "01", "n", "Vr@ndoxT"),
         TfrmPrincipal::kAccessDenied, false},
        {"test mode outside its environment", Args("C", "h", "211", "01", "teste", "Vr@ndoxT"),
         TfrmPrincipal::kTestOutsideEnvironment, true},
    };
    // Each case is expected to show the test label only when the test flag was read before the
    // refusal, which happens only in the environment case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BoxWatcher boxes;
        TfrmPrincipal& w = Start(c.args);
        EXPECT_TRUE(w.Terminated());
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        ExpectBox(boxes.Boxes()[0], QStringLiteral("Error"), QMessageBox::Critical, c.message);
        EXPECT_EQ(!Find<QLabel>("lblVersaoTeste")->isHidden(), c.testLabelShown);
        EXPECT_FALSE(w.cdsSendFile().Active());
        EXPECT_FALSE(w.isVisible());
    }
    // Refused by the access gate, the window keeps its design caption.
    BoxWatcher boxes;
    // The design caption stays because the access gate refuses before the caption argument is
    // applied; GoodArgs would have set it to "Meu Sistema".
    EXPECT_EQ(Start({}).windowTitle(), QStringLiteral("Atualizador do Sistema."));
}

// The folder to publish is the last gate: an installed program's own folder, or a --pasta that
// names a system folder or nothing, gives the error box and the window does not open.
TEST_F(MainWindow, FolderGateRefusesTheStart) {
    // Each case gives a folder option or a program path and the exact message expected; an empty
    // field means the default is used.
    struct Case {
        const char* what;
        std::u16string pasta;
        std::u16string program;
        std::u16string message;
    } cases[] = {
        {"installed in /usr/bin",
         {},
         u"/usr/bin/AtualizadorBrevant",
         u"A pasta do programa, \"/usr/bin\", \u00E9 uma pasta do sistema e n\u00E3o pode ser "
         u"publicada; indique a pasta da vers\u00E3o com --pasta PASTA."},
        {"--pasta /",
         u"/",
         {},
         u"A pasta \"/\" (--pasta) \u00E9 a raiz do sistema e n\u00E3o pode ser publicada; "
         u"indique a pasta da vers\u00E3o com --pasta PASTA."},
        {"--pasta naming nothing",
         FromUtf8((dir_ / "nada").string()),
         {},
         u"A pasta \"" + FromUtf8((dir_ / "nada").string()) + u"\" (--pasta) n\u00E3o existe."},
    };
    // Good arguments pass the earlier gates, so only the folder gate can refuse here; the message
    // names the folder exactly as it was given.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BoxWatcher boxes;
        TfrmPrincipal& w = Start(GoodArgs(), {}, c.pasta, c.program);
        EXPECT_TRUE(w.Terminated());
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        ExpectBox(boxes.Boxes()[0], QStringLiteral("Error"), QMessageBox::Critical, c.message);
        EXPECT_FALSE(w.cdsSendFile().Active());
        EXPECT_FALSE(w.isVisible());
    }
}

// The window is shown so that typed keys and mouse clicks reach the field and the spinner.
TEST_F(MainWindow, PortFieldAndSpinnerRules) {
    Start(GoodArgs());
    window_->show();
    auto* edit = Find<QLineEdit>("edtPorta");
    auto* spinner = Find<TUpDown>("vPorta");
    // The spinner's range is 0 to 99999, which is also why the argument "123456" was clamped to
    // 99999 in PortArgumentParsesAsWholeNumberOrZero.
    EXPECT_EQ(spinner->Minimum(), 0);
    EXPECT_EQ(spinner->Maximum(), 99999);
    // Started on port 3000; letters typed after it keep 3000.
    edit->end(false);
    QTest::keyClicks(edit, QStringLiteral("abc"));
    EXPECT_EQ(edit->text(), QStringLiteral("3000abc"));
    EXPECT_EQ(window_->PortaPosition(), 3000);

    // When the text is not a whole number from 0 to 99999, the position keeps its last valid
    // value. "100000" keeps the 0 from before, and after " 42 " (spaces allowed) "3,000", "" and
    // "-1" all keep 42. "00080" reads as 80.
    struct Step {
        const char* typed;  // replaces the field's text, typed key by key
        int position;
    } steps[] = {
        {"3000", 3000}, {"3000abc", 3000}, {"0", 0},   {"100000", 0},    {" 42 ", 42},
        {"3,000", 42},  {"", 42},          {"-1", 42}, {"99999", 99999}, {"00080", 80},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.typed);
        // Selecting all and pressing Delete empties the field, so the keys that follow type the
        // whole new text.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, QString::fromLatin1(s.typed));
        // The field keeps exactly what was typed; only the position follows the parsing rule.
        EXPECT_EQ(edit->text(), QString::fromLatin1(s.typed));
        EXPECT_EQ(window_->PortaPosition(), s.position);
    }

    // Arrows and keys step from the position and rewrite the field without separators.
    spinner->SetPosition(12344);
    EXPECT_EQ(edit->text(), QStringLiteral("12344"));
    QTest::mouseClick(spinner->UpButton(), Qt::LeftButton);
    EXPECT_EQ(edit->text(), QStringLiteral("12345"));
    // Down arrows in the field step the spinner too: 12345 minus 2 gives 12343.
    QTest::keyClick(edit, Qt::Key_Down);
    QTest::keyClick(edit, Qt::Key_Down);
    EXPECT_EQ(window_->PortaPosition(), 12343);
    // Invalid text leaves the position at 12343, so the up button writes 12344, not 1.
    edit->setText(QStringLiteral("zz"));
    QTest::mouseClick(spinner->UpButton(), Qt::LeftButton);
    EXPECT_EQ(edit->text(), QStringLiteral("12344"));  // from the last valid position
    // At the range ends a step does nothing: down stays at 0, and up stays at 99999.
    spinner->SetPosition(0);
    QTest::mouseClick(spinner->DownButton(), Qt::LeftButton);
    EXPECT_EQ(window_->PortaPosition(), 0);
    spinner->SetPosition(99999);
    QTest::keyClick(edit, Qt::Key_Up);
    EXPECT_EQ(edit->text(), QStringLiteral("99999"));
}

// Share of the opaque pixels' colour carried by each channel.
struct Dominant {
    double red = 0, green = 0, blue = 0;
    // opaque counts the pixels with alpha of at least 128; rightHalf counts the opaque ones in the
    // right half of the image.
    int opaque = 0, rightHalf = 0;
};

// Sums each channel over the pixels that are at least half opaque and counts them, with x >=
// width/2 (8 to 15 for a width of 16) counted as the right half.
Dominant Analyse(const QImage& image) {
    Dominant d;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() < 128)
                continue;
            ++d.opaque;
            if (x >= image.width() / 2)
                ++d.rightHalf;
            d.red += c.red();
            d.green += c.green();
            d.blue += c.blue();
        }
    }
    return d;
}

// Icons 0 to 3 are each expected to be 16 by 16 with transparent corners. 0 is the blue arrow, 1
// the green check, 2 the red cross and 3 the grey mark.
TEST_F(MainWindow, ProgressIconsByIndex) {
    Start(GoodArgs());
    std::vector<QImage> images;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const QImage image =
            window_->ProgressIcon(i).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), QSize(16, 16));
        for (QPoint corner : {QPoint(0, 0), QPoint(15, 0), QPoint(0, 15), QPoint(15, 15)}) {
            EXPECT_EQ(qAlpha(image.pixel(corner)), 0);
        }
        images.push_back(image);
    }
    const Dominant arrow = Analyse(images[0]);
    const Dominant check = Analyse(images[1]);
    const Dominant cross = Analyse(images[2]);
    EXPECT_GT(arrow.opaque, 40);
    EXPECT_GT(arrow.blue, 2 * arrow.red);
    EXPECT_GT(arrow.blue, 1.5 * arrow.green);
    EXPECT_GT(arrow.rightHalf, arrow.opaque - arrow.rightHalf);  // the head is on the right
    EXPECT_GT(check.opaque, 20);
    EXPECT_GT(check.green, 2 * check.red);
    EXPECT_GT(check.green, 2 * check.blue);
    EXPECT_GT(cross.opaque, 20);
    EXPECT_GT(cross.red, 3 * cross.green);
    EXPECT_GT(cross.red, 3 * cross.blue);
    // Passed over: grey, neither green nor red.
    const Dominant skipped = Analyse(images[3]);
    EXPECT_GT(skipped.opaque, 40);
    // The grey mark's channel sums may differ by less than a tenth of the opaque count, which
    // averages under 0.1 per pixel, so red, green and blue are essentially equal.
    EXPECT_LT(std::abs(skipped.red - skipped.green), skipped.opaque / 10);
    EXPECT_LT(std::abs(skipped.red - skipped.blue), skipped.opaque / 10);
    // An index past the last icon gives a null pixmap, not an error.
    EXPECT_TRUE(window_->ProgressIcon(4).isNull());

    // Rows carry the image of their index, and change it.
    const int row = window_->AddRow(u"Carga.sql", IMainView::IconProcessing);
    EXPECT_EQ(row, 0);
    auto* lv = Find<QTreeView>("lv");
    // Takes a row's decoration icon at 16 by 16 in ARGB32 so it can be compared pixel for pixel
    // with the icons above.
    auto rowImage = [&](int r) {
        return lv->model()
            ->index(r, 0)
            .data(Qt::DecorationRole)
            .value<QIcon>()
            .pixmap(16, 16)
            .toImage()
            .convertToFormat(QImage::Format_ARGB32);
    };
    // Changing a row's icon replaces its image: IconFailed matches index 2 and IconDone matches
    // index 1.
    EXPECT_EQ(rowImage(0), images[0]);
    window_->SetRowIcon(0, IMainView::IconFailed);
    EXPECT_EQ(rowImage(0), images[2]);
    window_->SetRowIcon(0, IMainView::IconDone);
    EXPECT_EQ(rowImage(0), images[1]);
}

// Drives the widgets through the IMainView interface the runs use, called here directly on the GUI
// thread.
TEST_F(MainWindow, ViewCallsDriveTheWidgets) {
    TfrmPrincipal& w = Start(GoodArgs());
    IMainView& view = w;
    view.ShowPage(IMainView::Page::Progresso);
    auto* notebook = Find<QStackedWidget>("Notebook1");
    EXPECT_EQ(notebook->currentWidget()->objectName(), QStringLiteral("Progresso"));
    EXPECT_EQ(view.AddRow(u"a.txt", 0), 0);
    // Row texts are stored as given, so markup characters and accented letters show literally.
    EXPECT_EQ(view.AddRow(u"Relat\u00F3rio <b>.rpt", 0), 1);
    EXPECT_EQ(RowText(1), QStringLiteral("Relatório <b>.rpt"));
    view.ScrollToRow(1);
    view.SetRowIcon(7, 1);  // no such row: nothing happens
    view.ScrollToRow(7);
    // ClearRows empties the model, which gives the count of 0 checked next.
    view.ClearRows();
    EXPECT_EQ(RowCount(), 0);
    view.ShowPage(IMainView::Page::Principal);
    EXPECT_EQ(notebook->currentIndex(), 0);
    view.SetAtualizarEnabled(false);
    EXPECT_FALSE(Find<QPushButton>("btn_Atualizar")->isEnabled());
    view.SetAtualizarEnabled(true);
    EXPECT_TRUE(Find<QPushButton>("btn_Atualizar")->isEnabled());
    Find<QLineEdit>("edtEndereco")->setText(QStringLiteral("  outro  "));
    // EnderecoText returns the field untrimmed, spaces included.
    EXPECT_EQ(view.EnderecoText(), u"  outro  ");
}

TEST_F(MainWindow, MessageBoxesHaveTheirTitlesIconsAndButtons) {
    TfrmPrincipal& w = Start(GoodArgs());
    IMainView& view = w;
    // The watcher holds one entry per box in order; the second and third name the button to press,
    // so the first question is answered Yes and the second No.
    BoxWatcher boxes(
        {QString(), QStringLiteral("&Yes"), QStringLiteral("&No"), QString(), QString()});
    const std::u16string warning =
        u"Esta \u00E9 uma vers\u00E3o de teste!\r\nE n\u00E3o pode ser executada nesse servidor.";
    // The text's CR LF pairs are expected to reach the box unchanged.
    view.ShowWarning(warning);
    const std::u16string question =
        u"N\u00E3o foi poss\u00EDvel enviar o Arquivo: \r\n/x/<b>a"
        u"\r\n\r\nContinuar?";
    EXPECT_TRUE(view.AskWarningYesNo(question));
    EXPECT_FALSE(view.AskWarningYesNo(question));
    view.ShowError(u"e");
    view.ShowMessage(u"O Servidor n\u00E3o \u00E9 valido!");
    ASSERT_EQ(boxes.Boxes().size(), 5u);
    const QStringList yesNo = {QStringLiteral("&Yes"), QStringLiteral("&No")};
    ExpectBox(boxes.Boxes()[0], QStringLiteral("Warning"), QMessageBox::Warning, warning);
    ExpectBox(boxes.Boxes()[1], QStringLiteral("Warning"), QMessageBox::Warning, question, yesNo);
    ExpectBox(boxes.Boxes()[2], QStringLiteral("Warning"), QMessageBox::Warning, question, yesNo);
    ExpectBox(boxes.Boxes()[3], QStringLiteral("Error"), QMessageBox::Critical, u"e");
    // ShowMessage uses the application title and no icon, unlike ShowError's "Error" title and
    // critical icon.
    ExpectBox(boxes.Boxes()[4], kAppTitle, QMessageBox::NoIcon,
              u"O Servidor n\u00E3o \u00E9 valido!");
}

// Waits on the worker (no event loop there) for what the GUI thread will do.
bool WorkerWaitsFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A run that throws out of its handler gets one critical box and leaves the window open, ready for
// another run.
TEST_F(MainWindow, EscapingErrorIsReportedAndTheWindowKeepsRunning) {
    TfrmPrincipal& w = Start(GoodArgs());
    w.show();
    std::atomic<int> runs = 0;
    std::atomic<bool> onWorker = false;
    const auto guiThread = std::this_thread::get_id();
    // The handler runs on the worker thread, which is checked against the GUI thread's id at the
    // end, and reaches the widgets only through RunView().
    w.SetAtualizarHandler([&] {
        ++runs;
        onWorker = std::this_thread::get_id() != guiThread;
        IMainView& v = w.RunView();
        v.SetAtualizarEnabled(false);
        v.ShowPage(IMainView::Page::Progresso);
        // The exception that escapes is "outer" with the connection error nested inside it. The
        // expected box shows only the innermost message with a period added: "...has been opened"
        // becomes "...has been opened.".
        try {
            throw Exception(u"Connection cannot be nil.  Make sure the connection has been opened");
        } catch (...) {
            std::throw_with_nested(Exception(u"outer"));
        }
    });
    BoxWatcher boxes;
    auto* button = Find<QPushButton>("btn_Atualizar");
    QTest::mouseClick(button, Qt::LeftButton);
    // qWaitFor processes events while it waits, so the worker's queued calls and the box can run
    // on the GUI thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.RunInProgress(); }, 10000));
    EXPECT_TRUE(onWorker);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    ExpectBox(boxes.Boxes()[0], kAppTitle, QMessageBox::Critical,
              u"Connection cannot be nil.  Make sure the connection has been opened.");
    // After the failure the window is still visible and the button is enabled again, although the
    // handler disabled it; the progress page stays shown.
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(Find<QStackedWidget>("Notebook1")->currentIndex(), 1);
    // A second click starts a new run, which fails the same way and adds a second box.
    QTest::mouseClick(button, Qt::LeftButton);  // a new run starts
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs == 2 && !w.RunInProgress(); }, 10000));
    EXPECT_EQ(boxes.Boxes().size(), 2u);
}

// A user close during a run is only recorded: the window stays open until the handler returns, and
// then it closes.
TEST_F(MainWindow, CloseDuringARunWaitsForTheRunToReturn) {
    TfrmPrincipal& w = Start(GoodArgs());
    w.show();
    std::atomic<bool> started = false, release = false, sawRequest = false;
    w.SetAtualizarHandler([&] {
        w.RunView().AddRow(u"a.txt", IMainView::IconProcessing);
        started = true;
        // The worker sees the request through RunView().CloseRequested(), which lets a run stop on
        // its own.
        sawRequest = WorkerWaitsFor([&] { return w.RunView().CloseRequested(); });
        WorkerWaitsFor([&] { return release.load(); });
    });
    QTest::mouseClick(Find<QPushButton>("btn_Atualizar"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return started.load(); }, 10000));
    // The user presses "Cancelar" while the run goes on: the close waits for it.
    QTest::mouseClick(Find<QPushButton>("Btn_Cancelar"), Qt::LeftButton);
    // The label under the list shows kClosing while the close waits, and the record set stays
    // active because the run may still use it.
    EXPECT_TRUE(w.CloseRequested());
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.cdsSendFile().Active());  // the record set survives under the run
    EXPECT_EQ(Find<QLabel>("Label1")->text(), ToQString(TfrmPrincipal::kClosing));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sawRequest.load(); }, 10000));
    EXPECT_TRUE(w.isVisible());
    // Releasing the handler lets the run return; only then does the window hide and the record set
    // close.
    release = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.isVisible(); }, 10000));  // once the run returned
    EXPECT_FALSE(w.RunInProgress());
    EXPECT_FALSE(w.cdsSendFile().Active());
}

// A close asked by the run itself hides the window at once, without waiting for the handler to
// return.
TEST_F(MainWindow, TheRunsOwnCloseIsImmediate) {
    TfrmPrincipal& w = Start(GoodArgs());
    w.show();
    std::atomic<bool> release = false;
    w.SetAtualizarHandler([&] {
        w.RunView().CloseWindow();
        WorkerWaitsFor([&] { return release.load(); });
    });
    QTest::mouseClick(Find<QPushButton>("btn_Atualizar"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.isVisible(); }, 10000));
    EXPECT_TRUE(w.RunInProgress());  // closed without waiting for the run to return
    // The run's own close does not set CloseRequested, which is kept for a close the user asked
    // for.
    EXPECT_FALSE(w.CloseRequested());
    EXPECT_FALSE(w.cdsSendFile().Active());
    release = true;
    // The handler is released so the run's thread finishes before the fixture destroys the window.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.RunInProgress(); }, 10000));
}

// A second close while the run still waits on the server: the abort handler ends the run's
// connections and the window closes at once; what the run asks or shows later goes nowhere, and
// the record set is emptied only when the worker let go of it.
TEST_F(MainWindow, SecondCloseDuringARunAbortsAndClosesAtOnce) {
    TfrmPrincipal& w = Start(GoodArgs());
    w.show();
    std::atomic<int> aborts = 0;
    std::atomic<bool> started = false, release = false, lateAnswer = true;
    // Counts the calls to the abort handler, which the handler's wait below uses as a sign that
    // the server call ended.
    w.SetAbortHandler([&] { ++aborts; });
    w.SetAtualizarHandler([&] {
        IMainView& v = w.RunView();
        v.ShowPage(IMainView::Page::Progresso);
        v.AddRow(u"grande.bin", IMainView::IconProcessing);
        started = true;
        // A server call that only the abort ends.
        WorkerWaitsFor([&] { return aborts > 0; });
        WorkerWaitsFor([&] { return release.load(); });
        // After the second close, these late calls are expected to go nowhere: the row is not
        // added, the question returns false without a box, and the message is not shown.
        v.AddRow(u"late.txt", IMainView::IconProcessing);
        lateAnswer = v.AskWarningYesNo(u"Continuar?");
        v.ShowMessage(u"late");
    });
    BoxWatcher boxes;
    QTest::mouseClick(Find<QPushButton>("btn_Atualizar"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return started.load() && RowCount() == 1; }, 10000));

    // The first Cancelar only records the request, so the window stays and the abort handler is
    // not called.
    QTest::mouseClick(Find<QPushButton>("Btn_Cancelar"), Qt::LeftButton);
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(aborts, 0);
    // The second Cancelar calls the abort handler once and hides the window, while the run and its
    // record set carry on.
    QTest::mouseClick(Find<QPushButton>("Btn_Cancelar"), Qt::LeftButton);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(aborts, 1);
    EXPECT_TRUE(w.RunInProgress());
    EXPECT_TRUE(w.cdsSendFile().Active());  // the worker still has it

    release = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.RunInProgress(); }, 10000));
    EXPECT_FALSE(lateAnswer);  // released with No, nobody asked
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ(RowCount(), 1);
    EXPECT_FALSE(w.cdsSendFile().Active());
    // The end of the run does not call the abort handler again.
    EXPECT_EQ(aborts, 1);
}

// The window goes away while the run waits for an answer nobody will give (the GUI thread never
// got to the question): the question is released with No and the run's thread joined.
TEST_F(MainWindow, DestroyingTheWindowReleasesAWaitingQuestion) {
    // No watcher is installed here, since the question's box is never meant to show.
    TfrmPrincipal& w = Start(GoodArgs());
    w.show();
    std::atomic<int> answer = -1;
    std::atomic<bool> closeSeen = false;
    w.SetAtualizarHandler([&] {
        // The question is posted to the GUI thread, and the worker blocks until it gets an answer.
        answer = w.RunView().AskWarningYesNo(u"Continuar?") ? 1 : 0;
        closeSeen = w.RunView().CloseRequested();
    });
    QTest::mouseClick(Find<QPushButton>("btn_Atualizar"), Qt::LeftButton);
    // Sleeping without processing events keeps the GUI thread from ever showing the box before the
    // window is destroyed.
    std::this_thread::sleep_for(50ms);
    // The destructor answers the pending question with No and joins the run's thread, so both
    // values are already set when reset returns; CloseRequested is true during the destruction.
    window_.reset();
    EXPECT_EQ(answer, 0);
    EXPECT_TRUE(closeSeen);
}

// Rows from the worker arrive in a few batches (one insertion each), in order, with their icons,
// the newest row scrolled to; everything sent before a question is on the list when its box shows.
TEST_F(MainWindow, RunViewShowsRowsInBatchesAndBeforeAQuestion) {
    TfrmPrincipal& w = Start(GoodArgs());
    w.show();
    auto* lv = Find<QTreeView>("lv");
    // Counts the model's rowsInserted signals, one for each batch that reaches the list.
    int insertions = 0;
    QObject::connect(lv->model(), &QAbstractItemModel::rowsInserted, [&] { ++insertions; });
    constexpr int kRows = 10000;
    std::atomic<bool> done = false, answer = false;
    const auto start = std::chrono::steady_clock::now();
    w.SetAtualizarHandler([&] {
        IMainView& v = w.RunView();
        // Every row is added, scrolled to and given its final icon; every seventh row (0, 7, 14
        // and so on) fails.
        v.ClearRows();
        v.ShowPage(IMainView::Page::Progresso);
        for (int i = 0; i < kRows; ++i) {
            const int row = v.AddRow(u"f" + IntToStr(i), IMainView::IconProcessing);
            v.ScrollToRow(row);
            v.SetRowIcon(row, i % 7 == 0 ? IMainView::IconFailed : IMainView::IconDone);
        }
        answer = v.AskWarningYesNo(u"Continuar?");
        done = true;
    });
    int rowsWhenAsked = -1;
    QString lastWhenAsked;
    // Every 2 ms the timer looks for a modal message box. The first time it finds one, it records
    // the row count and the last row's text, then presses the first button.
    QTimer poll;
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || rowsWhenAsked >= 0)
            return;
        rowsWhenAsked = lv->model()->rowCount();
        lastWhenAsked = lv->model()->index(kRows - 1, 0).data().toString();
        box->buttons().first()->click();  // "&Yes"
    });
    poll.start();
    QTest::mouseClick(Find<QPushButton>("btn_Atualizar"), Qt::LeftButton);
    // The deadline is twenty seconds because 10000 rows are pushed through the queue.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.RunInProgress(); }, 20000));
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);

    EXPECT_TRUE(done && answer);
    // All 10000 rows, the last one included, were already in the list when the question's box
    // appeared.
    EXPECT_EQ(rowsWhenAsked, kRows);
    EXPECT_EQ(lastWhenAsked, QStringLiteral("f9999"));
    ASSERT_EQ(RowCount(), kRows);
    // At most one insertion per batch, and a batch at most every 33 ms (plus the question's).
    EXPECT_LE(insertions, 2 + elapsed / TQueuedView::kIntervalo);
    // Fewer than 1000 insertions for 10000 rows shows the rows arrived in batches, not one at a
    // time.
    EXPECT_LT(insertions, kRows / 10);
    // The sampled rows include both kinds: 0 and 7 failed, while 1, 6, 5000 and 9999 are done.
    for (int row : {0, 1, 6, 7, 5000, kRows - 1}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(RowText(row), QStringLiteral("f%1").arg(row));
        const QImage shown = lv->model()
                                 ->index(row, 0)
                                 .data(Qt::DecorationRole)
                                 .value<QIcon>()
                                 .pixmap(16, 16)
                                 .toImage();
        const int icon = row % 7 == 0 ? IMainView::IconFailed : IMainView::IconDone;
        EXPECT_EQ(shown, w.ProgressIcon(icon).toImage());
    }
    // The last ScrollToRow should leave the list at the bottom, with a scroll bar that really
    // scrolls.
    const QScrollBar* bar = lv->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
}

// Rows added while a batch is open stay out of the list until it ends, then come in with one
// insertion announced before the list counts them, with what was changed meanwhile; a row added
// outside a batch shows at once.
TEST_F(MainWindow, RowsAddedInABatchComeInWithTheirInsertion) {
    // Batches are opened and closed here by hand on the GUI thread, without a worker.
    TfrmPrincipal& w = Start(GoodArgs());
    IMainView& v = w;
    QAbstractItemModel* model = Find<QTreeView>("lv")->model();
    std::vector<std::array<int, 3>> inserting;  // first, last, rows counted when announced
    // Records each announced insertion together with the row count the model gave at that moment.
    QObject::connect(model, &QAbstractItemModel::rowsAboutToBeInserted,
                     [&](const QModelIndex&, int first, int last) {
                         inserting.push_back({first, last, model->rowCount()});
                     });
    const auto icon = [&](int row) {
        return model->index(row, 0)
            .data(Qt::DecorationRole)
            .value<QIcon>()
            .pixmap(16, 16)
            .toImage();
    };

    w.BeginBatch();
    // RunStarted inside the open batch is held back like the rows, as
    // ProgressLineAndPercentFollowTheRun also checks.
    v.RunStarted(3, 0);
    for (const char16_t* nome : {u"a", u"b", u"c"})
        v.AddRow(nome, IMainView::IconProcessing);
    // An icon change on a row that is still pending is applied to that row and shows once the
    // batch ends.
    v.SetRowIcon(1, IMainView::IconDone);
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_TRUE(inserting.empty());
    w.EndBatch();
    ASSERT_EQ(inserting.size(), 1u);
    // Rows 0 to 2 are announced while the model still counts 0, so views see a consistent
    // before-state.
    EXPECT_EQ(inserting[0], (std::array<int, 3>{0, 2, 0}));
    ASSERT_EQ(RowCount(), 3);
    EXPECT_EQ(RowText(2), QStringLiteral("c"));
    EXPECT_EQ(icon(1), w.ProgressIcon(IMainView::IconDone).toImage());
    EXPECT_EQ(icon(2), w.ProgressIcon(IMainView::IconProcessing).toImage());

    // Outside a batch, AddRow inserts at once and returns 3, announced as row 3 with 3 rows
    // counted.
    EXPECT_EQ(v.AddRow(u"d", IMainView::IconFailed), 3);
    ASSERT_EQ(inserting.size(), 2u);
    EXPECT_EQ(inserting[1], (std::array<int, 3>{3, 3, 3}));
    EXPECT_EQ(RowText(3), QStringLiteral("d"));
    EXPECT_EQ(icon(3), w.ProgressIcon(IMainView::IconFailed).toImage());
}

// The record set reports a store error on the worker during a send: its box shows on the GUI
// thread, and the worker goes on once it was answered.
TEST_F(MainWindow, ErrorReportedOnTheWorkerShowsOnTheGuiThread) {
    // HandleException is called from a plain thread to stand for the record set's error path.
    TfrmPrincipal& w = Start(GoodArgs());
    w.show();
    BoxWatcher boxes;
    std::atomic<bool> returned = false;
    // The call is expected to block until the box has been answered, and only then to set
    // returned.
    std::thread worker([&] {
        w.HandleException(std::make_exception_ptr(Exception(u"Insufficient memory")));
        returned = true;
    });
    // Waiting with qWaitFor keeps the GUI thread's events running so the box can show and the
    // watcher can answer it; the thread is joined afterwards.
    const bool answered = QTest::qWaitFor([&] { return returned.load(); }, 10000);
    worker.join();
    ASSERT_TRUE(answered);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    // The message gets a period added, just as an error that escapes a run does.
    ExpectBox(boxes.Boxes()[0], kAppTitle, QMessageBox::Critical, u"Insufficient memory.");
}

// The line under the list follows the run (once per batch) and gives way to the banner at its
// end; a file a second on its way shows its percent, which goes when it is done.
TEST_F(MainWindow, ProgressLineAndPercentFollowTheRun) {
    // The manual clock feeds the window's timing through Relogio(), so speeds and percents depend
    // only on the values set below.
    ManualClock clock;
    TfrmPrincipal& w = Start(GoodArgs(), clock.Relogio());
    IMainView& v = w;
    auto* line = Find<QLabel>("Label1");
    const QString banner = line->text();
    constexpr std::uint64_t MiB = 1024 * 1024;

    w.BeginBatch();
    // The run starts with 2 files and 4 MiB in total.
    v.RunStarted(2, 4 * MiB);
    EXPECT_EQ(line->text(), banner);  // not before the batch shows
    w.EndBatch();
    EXPECT_EQ(line->text(), QStringLiteral("0 de 2 arquivos \u00B7 0 bytes enviados"));

    // The event carries the new row, two paths, a size of 2 MiB and an empty last field.
    const TArquivoEvento grande{
        v.AddRow(u"grande.bin", 0), u"/p/grande.bin", u"S01\\grande.bin", 2 * MiB, {}};
    v.FileProgress(grande, 0);
    // At 0.9 s half a MiB is sent, but a file under a second on its way shows no percent.
    clock.Set(900ms);
    v.FileProgress(grande, MiB / 2);
    EXPECT_EQ(RowText(0), QStringLiteral("grande.bin"));  // under a second: no percent yet
    clock.Set(2000ms);
    // At 2 s, 1 MiB of the 2 MiB file is 50%.
    v.FileProgress(grande, MiB);
    EXPECT_EQ(RowText(0), QStringLiteral("grande.bin \u2014 50%"));
    // 1 MiB over 2 s gives 1024 KB / 2 = 512 KB/s, and 4 - 1 = 3 MiB left at that speed takes 6 s,
    // shown as "0:06"; sizes use a decimal comma.
    EXPECT_EQ(line->text(), QStringLiteral("0 de 2 arquivos \u00B7 1,0 MB enviados \u00B7 512 KB/s "
                                           "\u00B7 faltam 0:06"));
    v.SetRowIcon(grande.Row, IMainView::IconDone);
    // A finished file loses its percent, adds one to the file count and counts its full 2 MiB as
    // sent.
    v.FileDone(grande, TDesfecho::Enviado);
    EXPECT_EQ(RowText(0), QStringLiteral("grande.bin"));
    EXPECT_TRUE(line->text().startsWith(QStringLiteral("1 de 2 arquivos \u00B7 2,0 MB enviados")));

    TResumo resumo;
    // The end of the run puts the banner back on the line.
    v.RunEnded(resumo);
    EXPECT_EQ(line->text(), banner);
}

// Connections that leave a run that goes on are told on the progress line, their reasons in its
// tooltip until the next run.
TEST_F(MainWindow, ConnectionsThatLeaveTheRunAreToldOnTheProgressLine) {
    TfrmPrincipal& w = Start(GoodArgs());
    IMainView& v = w;
    auto* line = Find<QLabel>("Label1");
    const QString banner = line->text();
    const QString progress = QStringLiteral("0 de 3 arquivos \u00B7 0 bytes enviados");

    // Outside a batch, RunStarted updates the line at once.
    v.RunStarted(3, 0);
    EXPECT_EQ(line->text(), progress);
    // The first number is the connection's number. One dropped connection uses the singular
    // wording and two the plural, and the tooltip lists "Conexão N: reason" lines in the order
    // they came.
    v.ConnectionDropped(3, u"Connection refused");
    EXPECT_EQ(line->text(),
              progress + QStringLiteral(" \u00B7 1 conex\u00E3o deixou a execu\u00E7\u00E3o"));
    v.ConnectionDropped(2, u"O servidor 127.0.0.1:1 n\u00E3o respondeu em 2 s");
    EXPECT_EQ(line->text(),
              progress + QStringLiteral(" \u00B7 2 conex\u00F5es deixaram a execu\u00E7\u00E3o"));
    EXPECT_EQ(line->toolTip(), QStringLiteral("Conex\u00E3o 3: Connection refused\nConex\u00E3o 2: "
                                              "O servidor 127.0.0.1:1 n\u00E3o respondeu em 2 s"));

    // RunEnded restores the banner but keeps the tooltip; the next RunStarted clears it and says
    // "arquivo" for a single file.
    v.RunEnded(TResumo{});
    EXPECT_EQ(line->text(), banner);
    EXPECT_FALSE(line->toolTip().isEmpty());
    v.RunStarted(1, 0);
    EXPECT_EQ(line->text(), QStringLiteral("0 de 1 arquivo \u00B7 0 bytes enviados"));
    EXPECT_TRUE(line->toolTip().isEmpty());
}

// Entries the user left out are counted on the line while the run goes.
TEST_F(MainWindow, EntriesLeftOutAreCountedOnTheProgressLine) {
    TfrmPrincipal& w = Start(GoodArgs());
    IMainView& v = w;
    auto* line = Find<QLabel>("Label1");
    v.RunStarted(3, 0);
    // A trailing slash marks a folder entry, and each entry is left out by the "*.pdb" rule in the
    // event's last field.
    for (const char16_t* nome : {u"a.pdb", u"obj/"}) {
        const int row = v.AddRow(nome, IMainView::IconProcessing);
        // A left-out entry counts among the files done (2 of 3) and also in its own "excluídos"
        // count.
        v.FileDone({row, nome, nome, 0, u"*.pdb"}, TDesfecho::Excluido);
    }
    EXPECT_EQ(line->text(),
              QStringLiteral("2 de 3 arquivos \u00B7 0 bytes enviados \u00B7 2 exclu\u00EDdos"));
}

TEST_F(MainWindow, DryRunRowsShowWhatWouldBecomeOfEachFile) {
    // Each mode gets a fresh window from Start, so rows from the first pass do not carry over.
    for (bool dryRun : {true, false}) {
        SCOPED_TRACE(dryRun ? "dry run" : "real run");
        TfrmPrincipal& w = Start(GoodArgs());
        w.SetDryRun(dryRun);
        IMainView& v = w;
        struct Case {
            const char16_t* name;
            TDesfecho desfecho;
            const char16_t* shownDry;
        } cases[] = {
            {u"a.txt", TDesfecho::Enviaria, u"a.txt \u2014 seria enviado"},
            {u"b.txt", TDesfecho::Atual, u"b.txt \u2014 atual"},
            {u"EM_TESTE.SQL", TDesfecho::Removeria, u"EM_TESTE.SQL \u2014 seria removido"},
            {u"c.txt", TDesfecho::Enviado, u"c.txt"},
        };
        // Each file is added and finished with size 1 and the outcome named in its case.
        for (const Case& c : cases) {
            const int row = v.AddRow(c.name, IMainView::IconProcessing);
            v.FileDone({row, c.name, c.name, 1, {}}, c.desfecho);
        }
        // In a dry run each outcome adds its verdict to the row, except Enviado, which stays the
        // plain name; in a real run every row shows only the name.
        for (int row = 0; row < 4; ++row) {
            const Case& c = cases[row];
            EXPECT_EQ(RowText(row), ToQString(dryRun ? c.shownDry : c.name));
        }
    }
}

TEST_F(MainWindow, LogoBesideTheProgramIsDecoded) {
    // A solid 200 by 40 picture is encoded as JPEG and written as Logo.jpg beside the default
    // program.
    QImage logo(200, 40, QImage::Format_RGB32);
    logo.fill(QColor(20, 120, 60));
    const std::vector<std::uint8_t> jpeg = test::EncodeJpeg(logo);
    std::ofstream(dir_ / "bin/Logo.jpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()),
               static_cast<std::streamsize>(jpeg.size()));
    BoxWatcher boxes;
    Start(GoodArgs());
    EXPECT_TRUE(boxes.Boxes().empty());
    const QPixmap pixmap = Find<QLabel>("imgLogo")->pixmap();
    // The pixmap keeps the picture's own size, and hasScaledContents stretches it over the label.
    ASSERT_EQ(pixmap.size(), QSize(200, 40));
    const QColor c = pixmap.toImage().pixelColor(100, 20);
    // JPEG is lossy, so the green channel only has to be within 8 of 120.
    EXPECT_NEAR(c.green(), 120, 8);
    EXPECT_TRUE(Find<QLabel>("imgLogo")->hasScaledContents());
}

// With --pasta the logo comes from that folder's top, and the caption names the folder (links
// resolved) so nobody publishes the wrong one unawares.
TEST_F(MainWindow, FolderOptionGivesTheLogoAndTheCaption) {
    QImage logo(120, 30, QImage::Format_RGB32);
    logo.fill(QColor(200, 30, 30));
    const std::vector<std::uint8_t> jpeg = test::EncodeJpeg(logo);
    // The logo is put in a folder that is reached only through a symbolic link, so the link's
    // resolution can be checked.
    fs::create_directories(dir_ / "versao");
    std::ofstream(dir_ / "versao/Logo.jpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()),
               static_cast<std::streamsize>(jpeg.size()));
    fs::create_directory_symlink(dir_ / "versao", dir_ / "atalho");
    BoxWatcher boxes;
    // The folder option is given as the link with a trailing slash.
    TfrmPrincipal& w = Start(GoodArgs(), {}, FromUtf8((dir_ / "atalho").string()) + u"/");
    ASSERT_FALSE(w.Terminated());
    EXPECT_TRUE(boxes.Boxes().empty());
    // canonical resolves the link, so both ProgramFolder and the caption name the real folder:
    // "Meu Sistema — <folder>".
    const std::string versao = fs::canonical(dir_ / "versao").string();
    EXPECT_EQ(w.ProgramFolder(), FromUtf8(versao) + u"/");
    EXPECT_EQ(w.windowTitle(), QString::fromUtf8("Meu Sistema \u2014 " + versao));
    // The 120 by 30 logo comes from the folder option, not from bin/.
    EXPECT_EQ(Find<QLabel>("imgLogo")->pixmap().size(), QSize(120, 30));
}

TEST_F(MainWindow, BrokenLogoIsReportedAndStartupGoesOn) {
    // A text file with the logo's name cannot be decoded as JPEG.
    std::ofstream(dir_ / "bin/Logo.jpg") << "not a picture";
    BoxWatcher boxes;
    TfrmPrincipal& w = Start(GoodArgs());
    EXPECT_FALSE(w.Terminated());
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].title, kAppTitle);
    EXPECT_EQ(boxes.Boxes()[0].icon, QMessageBox::Critical);
    // The message is checked only for mentioning JPEG and ending with a period, since the decoder
    // writes the rest.
    EXPECT_TRUE(boxes.Boxes()[0].text.contains(QStringLiteral("JPEG")));
    EXPECT_TRUE(boxes.Boxes()[0].text.endsWith(QLatin1Char('.')));
    EXPECT_TRUE(Find<QLabel>("imgLogo")->pixmap().isNull());
    EXPECT_TRUE(w.cdsSendFile().Active());  // still created: sends and closing keep working
}

TEST_F(MainWindow, TabOrder) {
    TfrmPrincipal& w = Start(GoodArgs());
    w.show();
    // Activating the window and waiting for it lets focus and Tab keys work on the offscreen
    // platform.
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    Find<QPushButton>("btn_Atualizar")->setFocus();
    QStringList order;
    // Five presses go from the update button through the cancel button and both fields, then wrap
    // back to the update button; the spinner and the list are not in the chain.
    for (int i = 0; i < 5; ++i) {
        order << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(order, (QStringList{"btn_Atualizar", "Btn_Cancelar", "edtEndereco", "edtPorta",
                                  "btn_Atualizar"}));
}

}  // namespace
}  // namespace ab
