// The run's view across threads: a queue applied on the GUI thread in timed batches.
#include "gui/TQueuedView.h"

#include <QThread>
#include <algorithm>

#include "gui/QueuedCall.h"

namespace ab {

// Forwards IMainView calls from the run's threads to target_ on the GUI thread. Each call becomes
// a TItem appended to fila_ under mutex_, and Acordar posts Aplicar to the GUI thread, which
// either flushes at once or starts single-shot timer_ so batches come at most once per kIntervalo.
// Flush takes the whole queue and applies it in order inside one BeginBatch/EndBatch of batch_,
// then reschedules if more arrived. Calls that need an answer carry a TEspera and block on
// respondido_ until the GUI thread marks it done. Shutdown closes the queue, drops what is pending
// and releases every waiter, after which enqueueing returns false.
TQueuedView::TQueuedView(IMainView& target, IViewBatch* batch) : target_(target), batch_(batch) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { Flush(); });
}

// Releases any thread still blocked in Call before the members it waits on are destroyed.
TQueuedView::~TQueuedView() {
    Shutdown();
}

TQueuedView::TItem TQueuedView::Item(TTipo tipo, int row, int valor) {
    TItem item;
    item.Tipo = tipo;
    item.Row = row;
    item.Valor = valor;
    return item;
}

// What the window shows of a file's event (see the header).
TQueuedView::TItem TQueuedView::Evento(TTipo tipo, const TArquivoEvento& arquivo, int valor) {
    // Only Row, Tamanho and Motivo travel in the item; Executar rebuilds a TArquivoEvento from
    // these three fields.
    TItem item = Item(tipo, arquivo.Row, valor);
    item.Tamanho = arquivo.Tamanho;
    item.Texto = arquivo.Motivo;
    return item;
}

template <class F>
bool TQueuedView::Juntar(TTipo tipo, int row, F&& juntar) {
    std::lock_guard lock(mutex_);
    // Only the last queued item can absorb the new event, so merging never reorders events. On
    // false the caller enqueues a new item.
    if (fila_.empty() || fila_.back().Tipo != tipo || fila_.back().Row != row)
        return false;
    juntar(fila_.back());
    return true;
}

bool TQueuedView::NaThreadDaJanela() const {
    return QThread::currentThread() == thread();
}

bool TQueuedView::Enfileirar(TItem item, bool agora) {
    // An item someone waits for always wakes the GUI thread at once, whatever agora was.
    const bool espera = item.Espera() != nullptr;
    agora = agora || espera;
    bool acordar = agora;
    {
        // The closed check and the enqueue are one step: a Shutdown between them would find the
        // queue empty and leave a late item, and its caller, waiting for nobody.
        std::lock_guard lock(mutex_);
        if (fechado_)
            return false;
        fila_.push_back(std::move(item));
        if (espera)
            ++esperando_;
        // One wake-up per pending batch: later items ride along with the one already scheduled. A
        // forced wake still happens, so an urgent item is not left waiting behind a timer.
        if (!agendado_) {
            agendado_ = true;
            acordar = true;
        }
    }
    if (acordar)
        Acordar(agora);
    return true;
}

void TQueuedView::Acordar(bool agora) {
    QueueCall(this, [this, agora] { Aplicar(agora); });
}

void TQueuedView::Aplicar(bool agora) {
    if (agora) {
        Flush();
        return;
    }
    // A running timer will flush this item too. Otherwise the timer waits the rest of kIntervalo
    // since the last batch, or fires at once when that time has already passed.
    if (timer_.isActive())
        return;
    const auto desde = std::chrono::steady_clock::now() - ultimoLote_;
    const auto espera = std::chrono::duration_cast<std::chrono::milliseconds>(kIntervalo - desde);
    timer_.start(std::max(espera, std::chrono::milliseconds(0)));
}

TQueuedView::TItem TQueuedView::Funcao(std::function<void()> f) {
    TItem item;
    item.Chamada = std::make_unique<TChamada>();
    item.Chamada->Funcao = std::move(f);
    return item;
}

bool TQueuedView::Post(std::function<void()> f) {
    return Enfileirar(Funcao(std::move(f)));
}

bool TQueuedView::Call(std::function<void()> f) {
    // Waiting on the GUI thread would never end, because only this thread applies the queue. So f
    // runs directly, after a Flush that applies earlier queued changes first, in order.
    if (NaThreadDaJanela()) {
        if (IsShutDown())
            return false;
        Flush();
        f();
        return true;
    }
    auto espera = std::make_shared<TEspera>();
    TItem item = Funcao(std::move(f));
    item.Chamada->Espera = espera;
    if (!Enfileirar(std::move(item)))
        return false;
    std::unique_lock lock(mutex_);
    // Shutdown also sets Feito without Executado, which makes Call return false. The waiter itself
    // takes back its count from esperando_, either way.
    respondido_.wait(lock, [&] { return espera->Feito; });
    --esperando_;
    if (espera->Erro)
        std::rethrow_exception(espera->Erro);
    return espera->Executado;
}

void TQueuedView::Executar(TItem& item) {
    // Moves Texto out, so it is built at most once per item, and only for file events.
    const auto arquivo = [&] {
        TArquivoEvento a;
        a.Row = item.Row;
        a.Tamanho = item.Tamanho;
        a.Motivo = std::move(item.Texto);
        return a;
    };
    std::exception_ptr erro;
    try {
        switch (item.Tipo) {
            case TTipo::Funcao:
                item.Chamada->Funcao();
                break;
            case TTipo::Linha:
                target_.AddRow(item.Texto, item.Valor);
                if (item.Rolar)
                    target_.ScrollToRow(item.Row);
                break;
            case TTipo::Icone:
                target_.SetRowIcon(item.Row, item.Valor);
                break;
            case TTipo::Rolar:
                target_.ScrollToRow(item.Row);
                break;
            case TTipo::Veredito:
                target_.FileVerdict(arquivo(), static_cast<TVeredito>(item.Valor));
                break;
            case TTipo::Progresso:
                target_.FileProgress(arquivo(), item.Enviados);
                break;
            case TTipo::Desfecho:
                if (item.ComIcone)
                    target_.SetRowIcon(item.Row, item.Icone);
                target_.FileDone(arquivo(), static_cast<TDesfecho>(item.Valor));
                break;
        }
    } catch (...) {
        erro = std::current_exception();
    }
    // A waiting caller receives the error and rethrows it on its own thread, instead of the GUI
    // thread.
    if (TEspera* espera = item.Espera()) {
        {
            std::lock_guard lock(mutex_);
            espera->Executado = true;
            espera->Erro = erro;
            espera->Feito = true;
        }
        respondido_.notify_all();
    } else if (erro) {
        // Nobody waits for a queued change: its error reaches the application as any other.
        std::rethrow_exception(erro);
    }
}

void TQueuedView::Flush() {
    // A batch is applied once at a time; but while a box waits for its answer, what was queued
    // after it (the other connections' progress) is applied from the box's own event loop, so
    // the window keeps showing the transfers that go on meanwhile.
    if (aplicando_)
        return;
    aplicando_ = true;
    // The queue is taken whole, in one swap: the run's threads, which keep adding to it, never
    // wait for the GUI thread to move a batch.
    std::deque<TItem> trecho;
    {
        std::lock_guard lock(mutex_);
        agendado_ = false;
        trecho.swap(fila_);
    }
    // Set when a batch starts, so Aplicar spaces batches by their start times.
    ultimoLote_ = std::chrono::steady_clock::now();
    // Opens and closes the view's batch. The destructor ends an open batch even when an item
    // throws, so the view is never left inside a batch.
    struct TLote {
        IViewBatch* batch;
        bool aberto = false;
        void Abrir() {
            if (batch && !aberto)
                batch->BeginBatch();
            aberto = true;
        }
        void Fechar() {
            if (batch && aberto)
                batch->EndBatch();
            aberto = false;
        }
        ~TLote() { Fechar(); }
    } lote{batch_};
    // Clears aplicando_ on every way out, including exceptions, so the next Flush is not skipped.
    struct TFim {
        bool& aplicando;
        ~TFim() { aplicando = false; }
    } fim{aplicando_};

    lote.Abrir();
    // After a box, the items behind it were returned to fila_. The next pass takes them back,
    // together with anything queued meanwhile, still in order.
    for (bool denovo = true; denovo;) {
        denovo = false;
        for (std::size_t i = 0; i < trecho.size(); ++i) {
            TItem& item = trecho[i];
            try {
                if (item.Espera()) {
                    // A box opens: what was queued after it goes back ahead of the queue, to be
                    // applied, in order, from the box's own event loop or after its answer.
                    // Everything before the question shows before its box.
                    Devolver(trecho, i + 1);
                    lote.Fechar();
                    aplicando_ = false;
                    Executar(item);
                    aplicando_ = true;
                    lote.Abrir();
                    denovo = true;
                } else {
                    Executar(item);
                }
            } catch (...) {
                // What was not applied yet goes back, in order, for the next batch.
                Devolver(trecho, i + 1);
                throw;
            }
        }
        trecho.clear();
        if (denovo) {
            std::lock_guard lock(mutex_);
            trecho.swap(fila_);
        }
    }
    lote.Fechar();
    aplicando_ = false;

    bool resto, pergunta;
    {
        std::lock_guard lock(mutex_);
        // A caller still waiting means an item that must run at once, so the wake is immediate
        // instead of timed.
        resto = !fila_.empty() && !fechado_;
        pergunta = esperando_ > 0;
        if (resto)
            agendado_ = true;
    }
    if (resto)
        Acordar(pergunta);
}

// Returned items go to the front, ahead of anything queued meanwhile, so order is kept; a closed
// view drops them. Cutting trecho to de also ends the caller's loop over it.
void TQueuedView::Devolver(std::deque<TItem>& trecho, std::size_t de) {
    if (de < trecho.size()) {
        std::lock_guard lock(mutex_);
        if (!fechado_)
            fila_.insert(fila_.begin(), std::make_move_iterator(trecho.begin() + de),
                         std::make_move_iterator(trecho.end()));
    }
    trecho.resize(std::min(de, trecho.size()));
}

void TQueuedView::Shutdown() {
    std::deque<TItem> descartados;
    {
        std::lock_guard lock(mutex_);
        // Waiters are marked done but not executed, so their Call returns false. The stopped timer
        // leaves no flush pending.
        fechado_ = true;
        descartados.swap(fila_);
        for (TItem& item : descartados) {
            if (TEspera* espera = item.Espera())
                espera->Feito = true;
        }
    }
    respondido_.notify_all();
    timer_.stop();
}

bool TQueuedView::IsShutDown() const {
    return fechado_;
}

std::u16string TQueuedView::EnderecoText() {
    std::u16string endereco;
    // The last value read is kept, so after shutdown callers get the last known address instead of
    // an empty one.
    if (!Call([&] { endereco = target_.EnderecoText(); })) {
        std::lock_guard lock(mutex_);
        return endereco_;
    }
    std::lock_guard lock(mutex_);
    endereco_ = endereco;
    return endereco;
}

int TQueuedView::PortaPosition() {
    int porta = 0;
    if (!Call([&] { porta = target_.PortaPosition(); })) {
        std::lock_guard lock(mutex_);
        return porta_;
    }
    std::lock_guard lock(mutex_);
    porta_ = porta;
    return porta;
}

int TQueuedView::AddRow(const std::u16string& text, int icon) {
    int row;
    {
        std::lock_guard lock(mutex_);
        // The index is handed out when the call is queued, so callers can refer to the row before
        // the GUI adds it. This relies on rows being added in queue order, and ClearRows restarts
        // the count at 0.
        row = proximaLinha_++;
    }
    TItem item = Item(TTipo::Linha, row, icon);
    item.Texto = text;
    Enfileirar(std::move(item));
    return row;
}

void TQueuedView::SetRowIcon(int row, int icon) {
    Enfileirar(Item(TTipo::Icone, row, icon));
}

void TQueuedView::ScrollToRow(int row) {
    // A scroll to a row whose AddRow is still queued is folded into that item.
    if (Juntar(TTipo::Linha, row, [](TItem& linha) { linha.Rolar = true; }))
        return;
    Enfileirar(Item(TTipo::Rolar, row));
}

void TQueuedView::ClearRows() {
    {
        std::lock_guard lock(mutex_);
        proximaLinha_ = 0;
    }
    Post([this] { target_.ClearRows(); });
}

void TQueuedView::ShowWarning(const std::u16string& text) {
    Call([&] { target_.ShowWarning(text); });
}

bool TQueuedView::AskWarningYesNo(const std::u16string& text) {
    bool sim = false;
    // When the view is shut down the question is never shown and the answer is no.
    Call([&] { sim = target_.AskWarningYesNo(text); });
    return sim;
}

void TQueuedView::ShowError(const std::u16string& text) {
    Call([&] { target_.ShowError(text); });
}

void TQueuedView::ShowMessage(const std::u16string& text) {
    Call([&] { target_.ShowMessage(text); });
}

void TQueuedView::SetAtualizarEnabled(bool enabled) {
    Post([this, enabled] { target_.SetAtualizarEnabled(enabled); });
}

void TQueuedView::ShowPage(Page page) {
    Post([this, page] { target_.ShowPage(page); });
}

void TQueuedView::CloseWindow() {
    // The run's last word: the window closes now, not a batch later.
    Enfileirar(Funcao([this] { target_.CloseWindow(); }), true);
}

bool TQueuedView::CloseRequested() {
    return IsShutDown() || target_.CloseRequested();
}

void TQueuedView::RunStarted(int arquivos, std::uint64_t bytes) {
    Post([this, arquivos, bytes] { target_.RunStarted(arquivos, bytes); });
}

void TQueuedView::FileVerdict(const TArquivoEvento& arquivo, TVeredito veredito) {
    Enfileirar(Evento(TTipo::Veredito, arquivo, static_cast<int>(veredito)));
}

void TQueuedView::FileProgress(const TArquivoEvento& arquivo, std::uint64_t enviados) {
    TItem item = Evento(TTipo::Progresso, arquivo, 0);
    item.Enviados = enviados;
    Enfileirar(std::move(item));
}

void TQueuedView::FileDone(const TArquivoEvento& arquivo, TDesfecho desfecho) {
    // A pending icon change for the same row is replaced by one item that sets the icon and then
    // reports the outcome, keeping the order two separate items would have had.
    if (Juntar(TTipo::Icone, arquivo.Row, [&](TItem& icone) {
            TItem item = Evento(TTipo::Desfecho, arquivo, static_cast<int>(desfecho));
            item.ComIcone = true;
            item.Icone = icone.Valor;
            icone = std::move(item);
        }))
        return;
    Enfileirar(Evento(TTipo::Desfecho, arquivo, static_cast<int>(desfecho)));
}

void TQueuedView::RunEnded(const TResumo& resumo) {
    // The summary is captured by value, so the caller's object may go away before the GUI thread
    // applies it.
    Enfileirar(Funcao([this, resumo] { target_.RunEnded(resumo); }), true);
}

void TQueuedView::ConnectionDropped(int conexao, const std::u16string& motivo) {
    Post([this, conexao, motivo] { target_.ConnectionDropped(conexao, motivo); });
}

void TQueuedView::Aviso(const std::u16string& texto) {
    Post([this, texto] { target_.Aviso(texto); });
}

}  // namespace ab
