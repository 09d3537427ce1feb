// The terminal front end's output.
#include "cli/TTerminalView.h"

#include <cstdio>
#include <string>

#include "platform/Text.h"

namespace ab {
namespace {

// Writes a run's events to a terminal in one of three formats. Json writes one JSON object per
// event on out_. Linhas writes one tab-separated line per finished file. Progresso keeps a single
// progress line redrawn in place, with only files that need attention printed above it. Each
// method except the constructor takes mutex_ first, and the helpers (Caixa, Despejar,
// ApagarProgresso, DesenharProgresso) are only called with it held, so lines from different
// threads never interleave. Messages also go to err_ as one cleaned line, after the progress line
// on out_ is erased. File progress and outcomes feed progresso_ whatever the format, and the
// interval below limits both flushes and redraws.
constexpr auto kIntervaloDeDesenho = std::chrono::milliseconds(100);

std::string Utf8(const std::u16string& s) {
    return ToUtf8(s);
}

// A JSON string literal of UTF-8 text (names that are not UTF-8 as the server reads them).
std::string Json(const std::u16string& text) {
    return JsonString(text);
}

// Maps an outcome to the word used both in the JSON "acao" field and as the first column of a
// Linhas line.
const char* Acao(TDesfecho d) {
    switch (d) {
        case TDesfecho::Enviado:
            return "enviado";
        case TDesfecho::Atual:
            return "atual";
        case TDesfecho::Removido:
            return "removido";
        case TDesfecho::Falhou:
            return "falhou";
        case TDesfecho::Enviaria:
            return "enviaria";
        case TDesfecho::Removeria:
            return "removeria";
        case TDesfecho::Ignorado:
            return "ignorado";
        case TDesfecho::Excluido:
            return "excluido";
    }
    // Only a value outside the listed enumerators gets here, and it yields an empty word.
    return "";
}

const char* Veredito(TVeredito v) {
    switch (v) {
        case TVeredito::Enviar:
            return "enviar";
        case TVeredito::Atual:
            return "atual";
        case TVeredito::Remover:
            return "remover";
    }
    return "";
}

// Builds the fields shared by every per-file JSON event without braces, so callers can splice it
// between their own fields.
std::string Arquivo(const TArquivoEvento& a) {
    return "\"arquivo\":" + Json(a.Local) + ",\"destino\":" + Json(a.Destino) +
           ",\"tamanho\":" + std::to_string(a.Tamanho);
}

// A line of text for a terminal or a log: names that are not UTF-8 as the server reads them, and
// no control characters of file names let through.
std::string Visivel(const std::u16string& text) {
    std::string out = ToUtf8(ReadableName(text));
    for (char& c : out) {
        // The cast matters because char may be signed: the bytes of a multi-byte UTF-8 sequence
        // would then compare below 0x20 and be replaced. As unsigned they stay at 0x80 and above
        // and pass through intact.
        if (static_cast<unsigned char>(c) < 0x20)
            c = '?';
    }
    return out;
}

// A box's text on one line: each run of blanks that holds a line break becomes one space.
std::string UmaLinha(const std::u16string& text) {
    std::u16string linha;
    linha.reserve(text.size());
    // A run of blanks that holds a break becomes one space, and other runs are copied as they are.
    // For example u"falhou:\r\n  disco  cheio\n" becomes "falhou: disco  cheio " and, after Trim,
    // "falhou: disco  cheio".
    for (std::size_t i = 0; i < text.size();) {
        std::size_t fim = i;
        bool quebra = false;
        while (fim < text.size() && (text[fim] == u' ' || text[fim] == u'\t' ||
                                     text[fim] == u'\r' || text[fim] == u'\n')) {
            quebra = quebra || text[fim] == u'\r' || text[fim] == u'\n';
            ++fim;
        }
        if (quebra) {
            linha += u' ';
            i = fim;
        } else if (fim > i) {
            linha.append(text, i, fim - i);
            i = fim;
        } else {
            linha += text[i++];
        }
    }
    return Visivel(Trim(linha));
}

// The tab-separated line of a file: action, destination, size, and why when there is a reason.
std::string LinhaDoArquivo(const TArquivoEvento& arquivo, const char* acao) {
    // The reason goes through UmaLinha so a multi-line reason still gives one line per file. For
    // example "enviado\tsite/a.txt\t1024\n", with a fourth column only when Motivo is set.
    std::string linha = std::string(acao) + "\t" + Visivel(arquivo.Destino) + "\t" +
                        std::to_string(arquivo.Tamanho);
    if (!arquivo.Motivo.empty())
        linha += "\t" + UmaLinha(arquivo.Motivo);
    return linha + "\n";
}

}  // namespace

// An empty relogio falls back to steady_clock, so the throttles below always have a clock to read.
TTerminalView::TTerminalView(std::FILE* out, std::FILE* err, Formato formato,
                             std::u16string endereco, int porta, std::u16string pasta,
                             bool continuarEmFalha, TRelogio relogio)
    : out_(out),
      err_(err),
      formato_(formato),
      endereco_(std::move(endereco)),
      porta_(porta),
      pasta_(std::move(pasta)),
      continuarEmFalha_(continuarEmFalha),
      relogio_(relogio ? std::move(relogio) : [] { return std::chrono::steady_clock::now(); }),
      progresso_(relogio_) {
    // A trailing slash is dropped unless the folder is the single character "/". So "site/" prints
    // as "site", while the root stays "/".
    if (pasta_.size() > 1 && pasta_.back() == u'/')
        pasta_.pop_back();
}

// Records whether this is a dry run for FileDone's choice of lines. Json gets no header, because
// its first event is RunStarted's.
void TTerminalView::Anunciar(bool simulacao) {
    std::lock_guard lock(mutex_);
    simulacao_ = simulacao;
    if (formato_ == Formato::Json)
        return;
    std::fprintf(out_, "%s %s em %s:%d\n",
                 simulacao ? "simulando a publica\xC3\xA7\xC3\xA3o de" : "publicando",
                 Visivel(pasta_).c_str(), Visivel(endereco_).c_str(), porta_);
    std::fflush(out_);
}

// Flushes only when the interval has passed since the last flush; otherwise the line stays
// buffered for a later one. With a 100 ms interval, events 40 ms and 90 ms after a flush stay in
// the buffer, and one at 130 ms flushes all three.
void TTerminalView::Despejar() {
    // A pipeline sees each line within a tenth of a second, without a write per line.
    const auto agora = relogio_();
    if (agora - ultimoDespejo_ < kIntervaloDeDesenho)
        return;
    ultimoDespejo_ = agora;
    std::fflush(out_);
}

// Sends a carriage return and the ANSI erase-to-end-of-line sequence, but only while a progress
// line is on screen. The other formats never set linhaDeProgresso_, so they get nothing. There is
// no flush here: the write that follows does it.
void TTerminalView::ApagarProgresso() {
    if (linhaDeProgresso_) {
        std::fputs("\r\x1b[K", out_);
        linhaDeProgresso_ = false;
    }
}

// A forced draw, or the first draw after an erase, always happens; otherwise redraws come at most
// once per interval. The trailing erase clears what a longer previous text left on the line.
void TTerminalView::DesenharProgresso(bool forcar) {
    if (formato_ != Formato::Progresso)
        return;
    const auto agora = relogio_();
    if (!forcar && linhaDeProgresso_ && agora - ultimoDesenho_ < kIntervaloDeDesenho)
        return;
    ultimoDesenho_ = agora;
    std::fprintf(out_, "\r%s\x1b[K", Utf8(progresso_.Texto()).c_str());
    std::fflush(out_);
    linhaDeProgresso_ = true;
}

// In Json the message is both an event on out_ and a line on err_.
void TTerminalView::Caixa(const char* tipo, const std::u16string& texto) {
    if (formato_ == Formato::Json) {
        std::fprintf(out_, "{\"evento\":\"mensagem\",\"tipo\":\"%s\",\"texto\":%s}\n", tipo,
                     Json(texto).c_str());
        std::fflush(out_);
    }
    ApagarProgresso();
    std::fprintf(err_, "%s: %s\n", tipo, UmaLinha(texto).c_str());
    std::fflush(err_);
}

void TTerminalView::ShowWarning(const std::u16string& text) {
    std::lock_guard lock(mutex_);
    Caixa("aviso", text);
}

// Nothing is read from the user: the answer is continuarEmFalha_, printed so the log shows what
// was decided.
bool TTerminalView::AskWarningYesNo(const std::u16string& text) {
    std::lock_guard lock(mutex_);
    Caixa("pergunta", text);
    std::fprintf(err_, "resposta: %s\n",
                 continuarEmFalha_ ? "sim (continuar-em-falha)" : "n\xC3\xA3o");
    std::fflush(err_);
    return continuarEmFalha_;
}

void TTerminalView::ShowError(const std::u16string& text) {
    std::lock_guard lock(mutex_);
    Caixa("erro", text);
}

void TTerminalView::ShowMessage(const std::u16string& text) {
    std::lock_guard lock(mutex_);
    Caixa("mensagem", text);
}

// Like Caixa, but the JSON event is "erro" with a "mensagem" field.
void TTerminalView::ErroFatal(const std::u16string& texto) {
    std::lock_guard lock(mutex_);
    if (formato_ == Formato::Json) {
        std::fprintf(out_, "{\"evento\":\"erro\",\"mensagem\":%s}\n", Json(texto).c_str());
        std::fflush(out_);
    }
    ApagarProgresso();
    std::fprintf(err_, "erro: %s\n", UmaLinha(texto).c_str());
    std::fflush(err_);
}

// The forced draw puts the progress line on screen at once, even before any file event.
void TTerminalView::RunStarted(int arquivos, std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    progresso_.RunStarted(arquivos, bytes);
    if (formato_ == Formato::Json) {
        std::fprintf(out_,
                     "{\"evento\":\"inicio\",\"servidor\":%s,\"pasta\":%s,\"arquivos\":%d,"
                     "\"bytes\":%llu}\n",
                     Json(endereco_ + u":" + IntToStr(porta_)).c_str(), Json(pasta_).c_str(),
                     arquivos, static_cast<unsigned long long>(bytes));
        std::fflush(out_);
    }
    DesenharProgresso(true);
}

// Verdicts appear only in Json; the other formats report a file when it is done.
void TTerminalView::FileVerdict(const TArquivoEvento& arquivo, TVeredito veredito) {
    std::lock_guard lock(mutex_);
    if (formato_ != Formato::Json)
        return;
    std::fprintf(out_, "{\"evento\":\"veredito\",%s,\"veredito\":\"%s\"}\n",
                 Arquivo(arquivo).c_str(), Veredito(veredito));
    Despejar();
}

void TTerminalView::FileProgress(const TArquivoEvento& arquivo, std::uint64_t enviados) {
    std::lock_guard lock(mutex_);
    progresso_.FileProgress(arquivo, enviados);
    if (formato_ == Formato::Json) {
        std::fprintf(out_, "{\"evento\":\"progresso\",%s,\"enviados\":%llu}\n",
                     Arquivo(arquivo).c_str(), static_cast<unsigned long long>(enviados));
        Despejar();
    }
    // The throttle keeps frequent progress calls from redrawing more than once per interval.
    DesenharProgresso(false);
}

void TTerminalView::FileDone(const TArquivoEvento& arquivo, TDesfecho desfecho) {
    std::lock_guard lock(mutex_);
    progresso_.FileDone(arquivo, desfecho);
    switch (formato_) {
        case Formato::Json: {
            // The field is left out entirely when there is no reason, rather than written empty.
            const std::string motivo =
                arquivo.Motivo.empty() ? "" : ",\"motivo\":" + Json(arquivo.Motivo);
            std::fprintf(out_, "{\"evento\":\"arquivo\",%s,\"acao\":\"%s\"%s}\n",
                         Arquivo(arquivo).c_str(), Acao(desfecho), motivo.c_str());
            Despejar();
            break;
        }
        case Formato::Linhas:
            std::fputs(LinhaDoArquivo(arquivo, Acao(desfecho)).c_str(), out_);
            Despejar();
            break;
        case Formato::Progresso:
            // On a terminal only what needs attention stays on screen above the progress line;
            // what the user left out is counted, and listed by a dry run, which is there to
            // check the patterns.
            if (desfecho == TDesfecho::Falhou || desfecho == TDesfecho::Ignorado ||
                (desfecho == TDesfecho::Excluido && simulacao_)) {
                ApagarProgresso();
                std::fputs(LinhaDoArquivo(arquivo, Acao(desfecho)).c_str(), out_);
            }
            DesenharProgresso(false);
            break;
    }
}

void TTerminalView::ConnectionDropped(int conexao, const std::u16string& motivo) {
    std::lock_guard lock(mutex_);
    // The JSON event carries only the reason, while err_ gets the full sentence built here.
    const std::u16string texto = u"a conex\u00E3o " + IntToStr(conexao) +
                                 u" deixou a execu\u00E7\u00E3o, que segue com as outras: " +
                                 motivo;
    if (formato_ == Formato::Json) {
        std::fprintf(out_, "{\"evento\":\"conexao\",\"conexao\":%d,\"mensagem\":%s}\n", conexao,
                     Json(motivo).c_str());
        Despejar();
    }
    ApagarProgresso();
    std::fprintf(err_, "aviso: %s\n", UmaLinha(texto).c_str());
    std::fflush(err_);
}

// Like ConnectionDropped, but with a caller-supplied text.
void TTerminalView::Aviso(const std::u16string& texto) {
    std::lock_guard lock(mutex_);
    if (formato_ == Formato::Json) {
        std::fprintf(out_, "{\"evento\":\"aviso\",\"mensagem\":%s}\n", Json(texto).c_str());
        Despejar();
    }
    ApagarProgresso();
    std::fprintf(err_, "aviso: %s\n", UmaLinha(texto).c_str());
    std::fflush(err_);
}

void TTerminalView::RunEnded(const TResumo& r) {
    std::lock_guard lock(mutex_);
    // The rate is zero when no time was measured, so an instant run does not divide by zero. For
    // example 10,000,000 bytes in 4 s gives 2,500,000 bytes per second.
    const double taxa = r.Segundos > 0 ? static_cast<double>(r.BytesEnviados) / r.Segundos : 0;
    if (formato_ == Formato::Json) {
        // The error event comes before the summary. The return then keeps all human text out of a
        // JSON stream.
        if (!r.Erro.empty())
            std::fprintf(out_, "{\"evento\":\"erro\",\"mensagem\":%s}\n", Json(r.Erro).c_str());
        std::string falhados = "[";
        for (std::size_t i = 0; i < r.Falhados.size(); ++i)
            falhados += (i ? "," : "") + Json(r.Falhados[i]);
        falhados += "]";
        std::fprintf(out_,
                     "{\"evento\":\"resumo\",\"fim\":\"%s\",\"simulada\":%s,\"arquivos\":%d,"
                     "\"verificados\":%d,\"enviados\":%d,\"atuais\":%d,\"removidos\":%d,"
                     "\"falhas\":%d,\"ignorados\":%d,\"excluidos\":%d,\"enviaria\":%d,"
                     "\"removeria\":%d,\"bytes\":%"
                     "llu,\"segundos\":%."
                     "3f,\"bytes_por_segundo\":%.0f,"
                     "\"falhados\":%s,\"codigo_saida\":%d}\n",
                     r.NomeDoFim(), r.Simulada ? "true" : "false", r.Arquivos, r.Verificados,
                     r.Enviados, r.Atuais, r.Removidos, r.Falhas, r.Ignorados, r.Excluidos,
                     r.Enviaria, r.Removeria, static_cast<unsigned long long>(r.BytesEnviados),
                     r.Segundos, taxa, falhados.c_str(), r.CodigoSaida());
        std::fflush(out_);
        return;
    }
    if (formato_ == Formato::Progresso && r.Fim != TResumo::TFim::Recusada &&
        r.Fim != TResumo::TFim::ServidorInvalido)
        DesenharProgresso(true);
    ApagarProgresso();
    // Errors and failed names are written to err_ before the summary line on out_.
    if (!r.Erro.empty())
        std::fprintf(err_, "erro: %s\n", Visivel(r.Erro).c_str());
    for (const std::u16string& falhado : r.Falhados)
        std::fprintf(err_, "falhou: %s\n", Visivel(falhado).c_str());
    std::fflush(err_);
    std::string contagem =
        r.Simulada ? "enviaria " + std::to_string(r.Enviaria) + ", removeria " +
                         std::to_string(r.Removeria) + ", atuais " + std::to_string(r.Atuais)
                   : "enviados " + std::to_string(r.Enviados) + ", removidos " +
                         std::to_string(r.Removidos) + ", falhas " + std::to_string(r.Falhas);
    if (r.Ignorados > 0)
        contagem += ", ignorados " + std::to_string(r.Ignorados);
    if (r.Excluidos > 0)
        contagem +=
            ", exclu\xC3\xAD"
            "dos " +
            std::to_string(r.Excluidos);
    char tempo[32];
    // One decimal place, with the point turned into a comma whatever the C locale: 12.34 prints as
    // "12,3 s".
    std::snprintf(tempo, sizeof tempo, "%.1f s", r.Segundos);
    for (char* c = tempo; *c; ++c) {
        if (*c == '.')
            *c = ',';
    }
    // For example "resumo: verificados 40, enviados 3, removidos 0, falhas 1, 2 MB, 4,0 s, 512
    // KB/s", with the sizes worded by TProgresso::Tamanho.
    std::fprintf(out_, "%s: verificados %d, %s, %s, %s, %s/s%s%s\n",
                 r.Simulada ? "resumo (simula\xC3\xA7\xC3\xA3o)" : "resumo", r.Verificados,
                 contagem.c_str(), Utf8(TProgresso::Tamanho(r.BytesEnviados)).c_str(), tempo,
                 Utf8(TProgresso::Tamanho(static_cast<std::uint64_t>(taxa))).c_str(),
                 r.Fim == TResumo::TFim::Interrompida ? ", interrompida" : "",
                 r.ParadaPeloUsuario ? ", parada depois de uma falha" : "");
    std::fflush(out_);
}

}  // namespace ab
