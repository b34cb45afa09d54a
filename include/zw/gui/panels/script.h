// The script panel: the parameter form that a user script describes in its
// description block (one group box per parameter, values kept per script in
// the script parameters store), and the "Script Controls" panel that loads a
// script, runs it on the script thread with those values and shows its state.
#pragma once

#include <QGroupBox>
#include <QWidget>

#include "zw/gui/deps.h"
#include "zw/gui/metatypes.h"
#include "zw/app/scriptui.h"
#include "zw/core/filename.h"
#include "zw/core/msgbuilder.h"
#include "zw/core/msgnode.h"
#include "zw/grid/grid.h"

class QVBoxLayout;

namespace Ui {
class ScriptControls;
}

namespace zw {

// One parameter: a group box titled with its label, holding its control and
// an optional description.
class ScriptParameterWidget : public QGroupBox {
    Q_OBJECT

public:
    enum class ParameterType : u32 {
        String = SCRIPTUITYPE_String,
        Integer = SCRIPTUITYPE_Integer,
        Decimal = SCRIPTUITYPE_Decimal,
        Boolean = SCRIPTUITYPE_Boolean,
        Time = SCRIPTUITYPE_Time,
        DateTime = SCRIPTUITYPE_DateTime,
        Action = SCRIPTUITYPE_Action,
        Unknown = SCRIPTUITYPE_Unknown,
    };
    enum class ControlKind : u32 {
        Text = SCRIPTUICONTROL_Text,
        SpinBox = SCRIPTUICONTROL_SpinBox,
        Slider = SCRIPTUICONTROL_Slider,
        Dial = SCRIPTUICONTROL_Dial,
        Checkbox = SCRIPTUICONTROL_Checkbox,
        List = SCRIPTUICONTROL_List,
        Time = SCRIPTUICONTROL_Time,
        DateTime = SCRIPTUICONTROL_DateTime,
        Button = SCRIPTUICONTROL_Button,
        None = SCRIPTUICONTROL_None,
    };

    ScriptParameterWidget(const string_t& name, QWidget* parent);
    ~ScriptParameterWidget() override;

    // Builds the control of one parameter record.
    void configure(const scriptuiparam_t& param);
    bool isParameterEnabled() const;
    const string_t& parameterName() const { return name; }
    ParameterType parameterType() const { return type; }
    ControlKind controlKind() const { return kind; }
    // The widget holding the value (the slider or dial itself, not its container).
    QWidget* control() const { return controlWidget; }
    void parameterValue(string_t& out) const;
    void setParameterValue(bool enabled, const string_t& text);

Q_SIGNALS:
    void runAction(const zw::string_t& name);

public Q_SLOTS:
    virtual void actionTriggered();

private:
    ParameterType type;
    ControlKind kind;
    string_t name;
    QWidget* controlWidget;
};

// The whole parameter form of the loaded script.
class ScriptUIWidget : public QWidget {
    Q_OBJECT

public:
    // parameters: where the values set in the form are kept by script.
    ScriptUIWidget(scriptparameters_t& parameters, QWidget* parent);
    ~ScriptUIWidget() override;

    // Replaces the form by the script's description; true when the script
    // is runnable (its description block was found).
    virtual bool loadScript(const filename_t& filename);

    const string_t& scriptName() const { return name; }
    const string_t& scriptDescription() const { return description; }
    bool isAutorun() const { return autorun; }
    const array_t<ScriptParameterWidget*>& parameters() const { return params; }

Q_SIGNALS:
    void runAction(const zw::string_t& name);

private:
    bool parseDescription(const filename_t& filename);
    ScriptParameterWidget* addParameter(const scriptuiparam_t& param);
    void storeParameters();
    void restoreParameters();

    scriptparameters_t& scriptParameters;
    string_t name;
    string_t description;
    bool autorun;
    filename_t file;
    array_t<ScriptParameterWidget*> params;
    QVBoxLayout* layout;
};

// The "Script Controls" panel.
class ScriptControls : public QWidget {
    Q_OBJECT

public:
    ScriptControls(const guideps_t& deps, QWidget* parent);
    ~ScriptControls() override;

    ScriptUIWidget* scriptUI() const { return scriptUi; }
    bool isRunnable() const { return m_runnable; }
    // Run requests sent and not answered yet.
    u32 runsPending() const { return msgnode_num_outstanding(node); }

public Q_SLOTS:
    void autorunScript();
    void promptForScript();
    void loadScript(const zw::string_t& filename);
    void runScript();
    void actionTriggered(const zw::string_t& name);
    void stopScript();
    void handlePhotoTaken(zw::gridphoto_t* photo);

private:
    // byUser: a load the user asked for, which may tick Auto Run; the load
    // at construction only offers it.
    void reloadScript(bool byUser);
    void executeScript(const string_t& name, gridphoto_t* photo);
    void startScript(const filename_t& script, const stringarray_t& argv, const stringarray_t& locals);
    void setStatus(int status);
    static void handleMessage(msgnode_t& node, msg_t* msg, void* userctx);

    Ui::ScriptControls* ui;
    ScriptUIWidget* scriptUi;
    msgbuilder_t builder;
    msgnode_t node;
    bool m_runnable;
    // What the panel reads of the running GUI.
    guideps_t deps;
};

}  // namespace zw
