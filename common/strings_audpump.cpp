// audpump's texts: its message boxes about the sound settings.
// Order of every row: English, German, French, Italian, Spanish, Japanese,
// Korean, Chinese (simplified), Chinese (traditional).
#include "common/strings.h"

namespace cv {
namespace {

// Every language shares this one caption: the same pointer fills all nine columns of row 101, so
// changing it changes the message box title in every language at once. The tests read row 101 in
// Korean and expect exactly this text, and they hold it to 31 UTF-16 units, the size of the
// caption's buffer. Row 101 is the only row the tests allow to equal the English text in every
// language.
constexpr const char* kCaption = "Corvantel Vuruze";

// Each row pairs a message id with nine texts. Their positions must follow the UiLanguage order,
// because a lookup indexes text with the language cast to a number; swapping two columns would
// show one language's text to another language's users. Every translation must keep the English
// row's printf conversions in the same order (one %d in 102 and 108, one %s in 106), since the
// caller passes the same arguments whatever the language. Apart from the caption, a text may be at
// most 255 UTF-16 units. Adjacent literals join into one string, so a text split over lines, even
// mid-word, is still one entry.
constexpr StringResource kAudpumpStrings[] = {
    {101, {kCaption, kCaption, kCaption, kCaption, kCaption, kCaption, kCaption, kCaption, kCaption}},
    {102,
     {
         "Your computer sound is configured to use %d audio channels.",
         "Der Sound Ihres Computers ist für %d Audiokanäle konfiguriert.",
         "Le son de votre ordinateur est configuré pour utiliser %d canaux audio.",
         "L'audio del computer è configurato per usare %d canali audio.",
         "El sonido de su equipo está configurado para usar %d canales de audio.",
         "コンピューターのサウンドは %d チャンネルを使用するように設定されています。",
         "컴퓨터 사운드가 %d개의 오디오 채널을 사용하도록 구성되어 있습니다.",
         "您的计算机声音被配置为使用 %d 个音频声道。",
         "您的電腦音效設定為使用 %d 個音訊聲道。",
     }},
    {103,
     {
         "For streaming sound to remote devices, the audio channels has to be set to Stereo.",
         "Um Ton auf entfernte Geräte zu übertragen, müssen die Audiokanäle auf Stereo eingestellt sein.",
         "Pour diffuser le son vers des appareils distants, les canaux audio doivent être réglés sur Stéréo.",
         "Per trasmettere l'audio a dispositivi remoti, i canali audio devono essere impostati su Stereo.",
         "Para transmitir sonido a dispositivos remotos, los canales de audio deben estar configurados en Estéreo.",
         "リモート デバイスにサウンドをストリーミングするには、オーディオ "
         "チャンネルをステレオに設定する必要があります。",
         "원격 장치로 사운드를 스트리밍하려면 오디오 채널을 스테레오로 설정해야 합니다.",
         "要将声音流式传输到远程设备，必须将音频声道设置为立体声。",
         "若要將聲音串流至遠端裝置，必須將音訊聲道設定為立體聲。",
     }},
    {104,
     {
         "To change the audio channels, open the Sound control panel, select Speakers (or whatever output device "
         "you are using) and click the Configure button.",
         "Um die Audiokanäle zu ändern, öffnen Sie die Systemsteuerung „Sound“, wählen Sie „Lautsprecher“ (oder "
         "das von Ihnen verwendete Ausgabegerät) und klicken Sie auf „Konfigurieren“.",
         "Pour modifier les canaux audio, ouvrez le panneau de configuration Son, sélectionnez Haut-parleurs (ou "
         "le périphérique de sortie que vous utilisez) et cliquez sur le bouton Configurer.",
         "Per cambiare i canali audio, apri il pannello di controllo Audio, seleziona Altoparlanti (o il "
         "dispositivo di uscita che stai usando) e fai clic sul pulsante Configura.",
         "Para cambiar los canales de audio, abra el panel de control Sonido, seleccione Altavoces (o el "
         "dispositivo de salida que esté usando) y haga clic en el botón Configurar.",
         "オーディオ チャンネルを変更するには、[サウンド] コントロール パネルを開き、[スピーカー] "
         "(または使用している出力デバイス) を選択して [構成] ボタンをクリックしてください。",
         "오디오 채널을 변경하려면 소리 제어판을 열고 스피커(또는 사용 중인 출력 장치)를 선택한 다음 구성 단추를 "
         "클릭하십시오.",
         "要更改音频声道，请打开“声音”控制面板，选择“扬声器”（或您正在使用的其他输出设备），然后单击“配置”按钮。",
         "若要變更音訊聲道，請開啟「聲音」控制台，選取「喇叭」（或您正在使用的其他輸出裝置），然後按一下「設定」按鈕。",
     }},
    {106,
     {
         "%s has detected that your computer has changed the audio settings.",
         "%s hat festgestellt, dass die Audioeinstellungen Ihres Computers geändert wurden.",
         "%s a détecté que les paramètres audio de votre ordinateur ont été modifiés.",
         "%s ha rilevato che le impostazioni audio del computer sono state modificate.",
         "%s ha detectado que su equipo ha cambiado la configuración de audio.",
         "%s は、コンピューターのオーディオ設定が変更されたことを検出しました。",
         "%s에서 컴퓨터의 오디오 설정이 변경된 것을 감지했습니다.",
         "%s 检测到您的计算机已更改音频设置。",
         "%s 偵測到您電腦的音訊設定已變更。",
     }},
    {107,
     {
         "For streaming sound to remote devices, the audio channels has to be set to Stereo and the sampling rate "
         "must be between 32000 and 48000Hz.",
         "Um Ton auf entfernte Geräte zu übertragen, müssen die Audiokanäle auf Stereo eingestellt sein und die "
         "Abtastrate muss zwischen 32000 und 48000 Hz liegen.",
         "Pour diffuser le son vers des appareils distants, les canaux audio doivent être réglés sur Stéréo et la "
         "fréquence d'échantillonnage doit être comprise entre 32000 et 48000 Hz.",
         "Per trasmettere l'audio a dispositivi remoti, i canali audio devono essere impostati su Stereo e la "
         "frequenza di campionamento deve essere compresa tra 32000 e 48000 Hz.",
         "Para transmitir sonido a dispositivos remotos, los canales de audio deben estar configurados en Estéreo "
         "y la frecuencia de muestreo debe estar entre 32000 y 48000 Hz.",
         "リモート デバイスにサウンドをストリーミングするには、オーディオ チャンネルをステレオに設定し、サンプリング "
         "レートを 32000 ～ 48000Hz にする必要があります。",
         "원격 장치로 사운드를 스트리밍하려면 오디오 채널을 스테레오로 설정하고 샘플링 속도를 32000Hz에서 "
         "48000Hz 사이로 설정해야 합니다.",
         "要将声音流式传输到远程设备，必须将音频声道设置为立体声，并且采样率必须介于 32000 和 48000Hz 之间。",
         "若要將聲音串流至遠端裝置，必須將音訊聲道設定為立體聲，且取樣率必須介於 32000 到 48000Hz 之間。",
     }},
    {108,
     {
         "Your computer sound is configured to use a sampling rate of %d Hz.",
         "Der Sound Ihres Computers ist für eine Abtastrate von %d Hz konfiguriert.",
         "Le son de votre ordinateur est configuré pour utiliser une fréquence d'échantillonnage de %d Hz.",
         "L'audio del computer è configurato per usare una frequenza di campionamento di %d Hz.",
         "El sonido de su equipo está configurado para usar una frecuencia de muestreo de %d Hz.",
         "コンピューターのサウンドは %d Hz のサンプリング レートを使用するように設定されています。",
         "컴퓨터 사운드가 %d Hz의 샘플링 속도를 사용하도록 구성되어 있습니다.",
         "您的计算机声音被配置为使用 %d Hz 的采样率。",
         "您的電腦音效設定為使用 %d Hz 的取樣率。",
     }},
    {109,
     {
         "For streaming sound to remote devices, the sampling rate must be between 32000 and 48000Hz.",
         "Um Ton auf entfernte Geräte zu übertragen, muss die Abtastrate zwischen 32000 und 48000 Hz liegen.",
         "Pour diffuser le son vers des appareils distants, la fréquence d'échantillonnage doit être comprise "
         "entre 32000 et 48000 Hz.",
         "Per trasmettere l'audio a dispositivi remoti, la frequenza di campionamento deve essere compresa tra "
         "32000 e 48000 Hz.",
         "Para transmitir sonido a dispositivos remotos, la frecuencia de muestreo debe estar entre 32000 y "
         "48000 Hz.",
         "リモート デバイスにサウンドをストリーミングするには、サンプリング レートを 32000 ～ 48000Hz "
         "にする必要があります。",
         "원격 장치로 사운드를 스트리밍하려면 샘플링 속도가 32000Hz에서 48000Hz 사이여야 합니다.",
         "要将声音流式传输到远程设备，采样率必须介于 32000 和 48000Hz 之间。",
         "若要將聲音串流至遠端裝置，取樣率必須介於 32000 到 48000Hz 之間。",
     }},
    {110,
     {
         "To change the sampling rate, open the Sound control panel, select Speakers (or whatever output device "
         "you are using), click Properties, and go to the Advanced tab.",
         "Um die Abtastrate zu ändern, öffnen Sie die Systemsteuerung „Sound“, wählen Sie „Lautsprecher“ (oder "
         "das von Ihnen verwendete Ausgabegerät), klicken Sie auf „Eigenschaften“ und wechseln Sie zur "
         "Registerkarte „Erweitert“.",
         "Pour modifier la fréquence d'échantillonnage, ouvrez le panneau de configuration Son, sélectionnez "
         "Haut-parleurs (ou le périphérique de sortie que vous utilisez), cliquez sur Propriétés, puis allez dans "
         "l'onglet Avancé.",
         "Per cambiare la frequenza di campionamento, apri il pannello di controllo Audio, seleziona Altoparlanti "
         "(o il dispositivo di uscita che stai usando), fai clic su Proprietà e vai alla scheda Avanzate.",
         "Para cambiar la frecuencia de muestreo, abra el panel de control Sonido, seleccione Altavoces (o el "
         "dispositivo de salida que esté usando), haga clic en Propiedades y vaya a la pestaña Opciones "
         "avanzadas.",
         "サンプリング レートを変更するには、[サウンド] コントロール パネルを開き、[スピーカー] "
         "(または使用している出力デバイス) を選択して [プロパティ] をクリックし、[詳細] タブを開いてください。",
         "샘플링 속도를 변경하려면 소리 제어판을 열고 스피커(또는 사용 중인 출력 장치)를 선택한 다음 속성을 "
         "클릭하고 고급 탭으로 이동하십시오.",
         "要更改采样率，请打开“声音”控制面板，选择“扬声器”（或您正在使用的其他输出设备），单击“属性”，然后转到“高级”"
         "选项卡。",
         "若要變更取樣率，請開啟「聲音」控制台，選取「喇叭」（或您正在使用的其他輸出裝置），按一下「內容」，然後移至「"
         "進階」"
         "索引標籤。",
     }},
};

}  // namespace

// Gives callers their only view of the table, which sits in an unnamed namespace. The span points
// at a static array, so it stays valid for the whole run and may be kept. Callers hand it to
// LoadTableString with an id and a language. The tests expect an id that has no row here, such as
// 105 or 111, to load as nullptr rather than fall back to another row.
std::span<const StringResource> AudpumpStringTable() { return kAudpumpStrings; }

}  // namespace cv
