// The function-id table: every id with its name, path, trace lines and family. The
// handler families (handlers/families.h) bind their handlers, request shapes and
// pre-capture checks to the rows when the table is first used; an id that no family
// binds is refused as an id without a handler.
#include "id_table.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "kernel/bugcheck.h"
#include "id_shapes.h"
#include "handlers/families.h"

namespace vexa {

namespace {

using namespace shapes;

// A dispatched id that DF_LISTED_IDS (trovan/protocol.h) lists takes the path
// kListed and its replay layout from there.
constexpr IdEntry Row(uint32_t id, const char* name, IdPath path, const char* traceName, IdTrace trace,
                      IdFamily family) {
    // The members not named here (listed layout, handler, shape, precheck) start at their
    // defaults. JoinFamilies reads a handler that is already set as an earlier binding, so every
    // row has to leave Row without one.
    IdEntry entry{id, name, path, traceName, trace, family};
    // ListedLayoutOf looks the id up in DF_LISTED_IDS. The layout is stored on every row, listed
    // or not, and inside Row only its queueable flag is used, to choose the path below.
    entry.listed = ListedLayoutOf(id);
    // Only a row written as kDispatched is moved to kListed; a queueable id written as kDirect
    // keeps kDirect. EveryQueueableIdIsDispatched then returns false for that row and the build
    // stops, so a new listed id has to be entered as kDispatched. For example, if DF_LISTED_IDS
    // marked 0x0401 as queueable, its row here would come out with path kListed.
    if (entry.listed.queueable && path == IdPath::kDispatched) entry.path = IdPath::kListed;
    // Row is constexpr and returns by value, so each call in kIdTable, and with it the whole
    // table, is evaluated at compile time.
    return entry;
}

// Rows must stay in strictly ascending id order with each id once, because FindRow and FindId
// search with std::lower_bound. A row out of order may not be found, and a second row with the
// same id is never reached, so it stays without a handler. Bindings are matched by id alone and
// the family column is not compared, so the status family's 14 bindings (11 queries and 3 slot
// commands) land on 0x0A00 to 0x0A0D. The trace name can differ from the name: DF_SX_MOVE and
// DF_SX_MOVE_START both trace as DF_SX_MOVE_START.
constexpr IdEntry kIdTable[] = {
    Row(0x0100, "DF_GET_RESOURCES", IdPath::kDirect, "DF_GET_RESOURCES", IdTrace::kDirect, IdFamily::kRawAccess),
    Row(0x0101, "DF_WRITE_MEM_PORT_DW", IdPath::kDirect, "DF_WRITE_MEM_PORT_DW", IdTrace::kDirect, IdFamily::kRawAccess),
    Row(0x0102, "DF_READ_MEM_PORT_DW", IdPath::kDirect, "DF_READ_MEM_PORT_DW", IdTrace::kDirect, IdFamily::kRawAccess),
    Row(0x0110, "DF_DPRAM_READ", IdPath::kDirect, "DF_DPRAM_READ", IdTrace::kDirect, IdFamily::kRawAccess),
    Row(0x0111, "DF_DPRAM_WRITE", IdPath::kDirect, "DF_DPRAM_WRITE", IdTrace::kDirect, IdFamily::kRawAccess),
    Row(0x0112, "DF_DPRAM_BUSY_ENABLE", IdPath::kDirect, "DF_DPRAM_BUSY_ENABLE", IdTrace::kDirect, IdFamily::kRawAccess),
    Row(0x0113, "DF_DPRAM_BUSY_DISABLE", IdPath::kDirect, "DF_DPRAM_BUSY_DISABLE", IdTrace::kDirect, IdFamily::kRawAccess),
    Row(0x0114, "DF_FDPRAM_READ", IdPath::kDispatched, "DF_FDPRAM_READ", IdTrace::kFdpramRead, IdFamily::kRawAccess),
    Row(0x0120, "DF_ADV_N_SET", IdPath::kDirect, "DF_ADV_N_SET", IdTrace::kDirect, IdFamily::kDiagnostics),
    Row(0x0121, "DF_ADV_N_GET", IdPath::kDirect, "DF_ADV_N_GET", IdTrace::kDirect, IdFamily::kDiagnostics),
    Row(0x0122, "DF_ADV_FW_SET", IdPath::kDirect, "DF_ADV_FW_SET", IdTrace::kDirect, IdFamily::kDiagnostics),
    Row(0x0123, "DF_ADV_FW_GET", IdPath::kDirect, "DF_ADV_FW_GET", IdTrace::kDirect, IdFamily::kDiagnostics),
    Row(0x0200, "DF_GN_SET_SERVO_ON", IdPath::kDispatched, "DF_GN_SET_SERVO_ON", IdTrace::kDispatched, IdFamily::kGeneral),
    Row(0x0201, "DF_GN_GET_SERVO_ON", IdPath::kDirect, "DF_GN_GET_SERVO_ON", IdTrace::kDirect, IdFamily::kGeneral),
    Row(0x0202, "DF_GN_SET_ALARM_RES", IdPath::kDispatched, "DF_GN_SET_ALARM_RES", IdTrace::kDispatched, IdFamily::kGeneral),
    Row(0x0204, "DF_GN_SET_SIMUL_MODE", IdPath::kDispatched, "DF_GN_SET_SIMUL_MODE", IdTrace::kDispatched, IdFamily::kGeneral),
    Row(0x0205, "DF_GN_GET_SIMUL_MODE", IdPath::kDispatched, "DF_GN_GET_SIMUL_MODE", IdTrace::kDispatched, IdFamily::kGeneral),
    Row(0x0206, "DF_GN_SET_COMM_PERIOD", IdPath::kDispatched, "DF_GN_SET_COMM_PERIOD", IdTrace::kDispatched, IdFamily::kGeneral),
    Row(0x0207, "DF_GN_GET_COMM_PERIOD", IdPath::kDispatched, "DF_GN_GET_COMM_PERIOD", IdTrace::kDispatched, IdFamily::kGeneral),
    Row(0x0208, "DF_GN_SET_UPDATE_INTERVAL", IdPath::kDispatched, "DF_GN_SET_UPDATE_INTERVAL", IdTrace::kDispatched, IdFamily::kGeneral),
    Row(0x0209, "DF_GN_GET_UPDATE_INTERVAL", IdPath::kDispatched, "DF_GN_GET_UPDATE_INTERVAL", IdTrace::kDispatched, IdFamily::kGeneral),
    Row(0x020A, "DF_GN_GET_AXIS_MAP", IdPath::kDirect, "DF_GN_GET_AXIS_MAP", IdTrace::kDirect, IdFamily::kGeneral),
    Row(0x020B, "DF_GN_RESET_DEVICE", IdPath::kDispatched, "DF_GN_RESET_DEVICE", IdTrace::kDispatched, IdFamily::kGeneral),
    Row(0x020C, "DF_GN_SET_COMM_STATES", IdPath::kDispatched, "DF_GN_SET_COMM_STATES", IdTrace::kDispatched, IdFamily::kCommStates),
    Row(0x020D, "DF_GN_GET_COMM_STATES", IdPath::kDirect, "DF_GN_GET_COMM_STATES", IdTrace::kDirect, IdFamily::kCommStates),
    Row(0x020E, "DF_GN_GET_SERVO_COUNT", IdPath::kDirect, "DF_GN_GET_SERVO_COUNT", IdTrace::kDirect, IdFamily::kGeneral),
    Row(0x0214, "DF_GN_SET_PARAM_540", IdPath::kDispatched, "DF_GN_SET_PARAM_540", IdTrace::kDispatched, IdFamily::kGeneral),
    Row(0x0215, "DF_GN_GET_PARAM_540", IdPath::kDispatched, "DF_GN_GET_PARAM_540", IdTrace::kDispatched, IdFamily::kGeneral),
    Row(0x0220, "DF_GN_GET_BOARD_ID", IdPath::kDirect, "DF_GN_GET_BOARD_ID", IdTrace::kDirect, IdFamily::kGeneral),
    Row(0x0221, "DF_GN_GET_ALARM_CODE", IdPath::kDispatched, "DF_GN_GET_ALARM_CODE", IdTrace::kDispatched, IdFamily::kExtensions),
    Row(0x0300, "DF_CFG_SET_MIOPROPERTY", IdPath::kDispatched, "DF_CFG_SET_MIOPROPERTY", IdTrace::kDispatched, IdFamily::kConfiguration),
    Row(0x0301, "DF_CFG_GET_MIOPROPERTY", IdPath::kDirect, "DF_CFG_GET_MIOPROPERTY", IdTrace::kDirect, IdFamily::kConfiguration),
    Row(0x0302, "DF_CFG_SET_SPEEDPATTERN", IdPath::kDispatched, "DF_CFG_SET_SPEEDPATTERN", IdTrace::kDispatched, IdFamily::kConfiguration),
    Row(0x0303, "DF_CFG_GET_SPEEDPATTERN", IdPath::kDirect, "DF_CFG_GET_SPEEDPATTERN", IdTrace::kDirect, IdFamily::kConfiguration),
    Row(0x0304, "DF_CFG_SET_SOFTLIMIT", IdPath::kDispatched, "DF_CFG_SET_SOFTLIMIT", IdTrace::kDispatched, IdFamily::kConfiguration),
    Row(0x0305, "DF_CFG_GET_SOFTLIMIT", IdPath::kDispatched, "DF_CFG_GET_SOFTLIMIT", IdTrace::kDispatched, IdFamily::kConfiguration),
    Row(0x0306, "DF_CFG_SET_SVON_DEV_RANGE", IdPath::kDispatched, "DF_CFG_SET_SVON_DEV_RANGE", IdTrace::kDispatched, IdFamily::kConfiguration),
    Row(0x0307, "DF_CFG_GET_SVON_DEV_RANGE", IdPath::kDispatched, "DF_CFG_GET_SVON_DEV_RANGE", IdTrace::kDispatched, IdFamily::kConfiguration),
    Row(0x0308, "DF_CFG_SET_VEL_CORR_RATIO", IdPath::kDispatched, "DF_CFG_SET_VEL_CORR_RATIO", IdTrace::kDispatched, IdFamily::kConfiguration),
    Row(0x0309, "DF_CFG_GET_VEL_CORR_RATIO", IdPath::kDispatched, "DF_CFG_GET_VEL_CORR_RATIO", IdTrace::kDispatched, IdFamily::kConfiguration),
    Row(0x0400, "DF_SX_MOVE", IdPath::kDispatched, "DF_SX_MOVE_START", IdTrace::kDispatched, IdFamily::kMotion),
    Row(0x0401, "DF_SX_MOVE_START", IdPath::kDispatched, "DF_SX_MOVE_START", IdTrace::kDispatched, IdFamily::kMotion),
    Row(0x0402, "DF_SX_MOVE_TO", IdPath::kDispatched, "DF_SX_MOVE_TO_START", IdTrace::kDispatched, IdFamily::kMotion),
    Row(0x0403, "DF_SX_MOVE_TO_START", IdPath::kDispatched, "DF_SX_MOVE_TO_START", IdTrace::kDispatched, IdFamily::kMotion),
    Row(0x0404, "DF_SX_VMOVE_START", IdPath::kDispatched, "DF_SX_VMOVE_START", IdTrace::kDispatched, IdFamily::kMotion),
    Row(0x0405, "DF_SX_STOP", IdPath::kDispatched, "DF_SX_STOP", IdTrace::kDispatched, IdFamily::kMotion),
    Row(0x0406, "DF_SX_STOP_EMG", IdPath::kDispatched, "DF_SX_STOP_EMG", IdTrace::kDispatched, IdFamily::kMotion),
    Row(0x0407, "DF_SX_IS_DONE", IdPath::kDirect, "DF_SX_IS_DONE", IdTrace::kDirect, IdFamily::kMotion),
    Row(0x0408, "DF_SX_SET_CORRECTION", IdPath::kDispatched, "DF_SX_SET_CORRECTION", IdTrace::kDispatched, IdFamily::kMotion),
    Row(0x0409, "DF_SX_GET_CORRECTION", IdPath::kDispatched, "DF_SX_GET_CORRECTION", IdTrace::kDispatched, IdFamily::kMotion),
    Row(0x0500, "DF_MX_MOVE", IdPath::kDispatched, "DF_MX_MOVE_START", IdTrace::kDispatched, IdFamily::kMotion),
    Row(0x0501, "DF_MX_MOVE_START", IdPath::kDispatched, "DF_MX_MOVE_START", IdTrace::kDispatched, IdFamily::kMotion),
    Row(0x0502, "DF_MX_MOVE_TO", IdPath::kDispatched, "DF_MX_MOVE_TO_START", IdTrace::kDispatched, IdFamily::kMotion),
    Row(0x0503, "DF_MX_MOVE_TO_START", IdPath::kDispatched, "DF_MX_MOVE_TO_START", IdTrace::kDispatched, IdFamily::kMotion),
    Row(0x0504, "DF_MX_VMOVE_START", IdPath::kDispatched, "DF_MX_VMOVE_START", IdTrace::kDispatched, IdFamily::kMotion),
    Row(0x0505, "DF_MX_STOP", IdPath::kDispatched, "DF_MX_STOP", IdTrace::kDispatched, IdFamily::kMotion),
    Row(0x0506, "DF_MX_STOP_EMG", IdPath::kDispatched, "DF_MX_STOP_EMG", IdTrace::kDispatched, IdFamily::kMotion),
    Row(0x0507, "DF_MX_IS_DONE", IdPath::kDirect, "DF_MX_IS_DONE", IdTrace::kDirect, IdFamily::kMotion),
    Row(0x0600, "DF_IX_MAP_AXES", IdPath::kDispatched, "DF_IX_MAP_AXES", IdTrace::kDispatched, IdFamily::kInterpolation),
    Row(0x0601, "DF_IX_UNMAP_AXES", IdPath::kDispatched, "DF_IX_UNMAP_AXES", IdTrace::kDispatched, IdFamily::kInterpolation),
    Row(0x0602, "DF_IX_SET_SPEEDPATTERN", IdPath::kDispatched, "DF_IX_SET_SPEEDPATTERN", IdTrace::kDispatched, IdFamily::kInterpolation),
    Row(0x0603, "DF_IX_GET_SPEEDPATTERN", IdPath::kDirect, "DF_IX_GET_SPEEDPATTERN", IdTrace::kDirect, IdFamily::kInterpolation),
    Row(0x0604, "DF_IX_LINE", IdPath::kDispatched, "DF_IX_LINE_START", IdTrace::kDispatched, IdFamily::kInterpolation),
    Row(0x0605, "DF_IX_LINE_START", IdPath::kDispatched, "DF_IX_LINE_START", IdTrace::kDispatched, IdFamily::kInterpolation),
    Row(0x0606, "DF_IX_LINE_TO", IdPath::kDispatched, "DF_IX_LINE_TO_START", IdTrace::kDispatched, IdFamily::kInterpolation),
    Row(0x0607, "DF_IX_LINE_TO_START", IdPath::kDispatched, "DF_IX_LINE_TO_START", IdTrace::kDispatched, IdFamily::kInterpolation),
    Row(0x0608, "DF_IX_ARCA", IdPath::kDispatched, "DF_IX_ARCA_START", IdTrace::kDispatched, IdFamily::kInterpolation),
    Row(0x0609, "DF_IX_ARCA_START", IdPath::kDispatched, "DF_IX_ARCA_START", IdTrace::kDispatched, IdFamily::kInterpolation),
    Row(0x060A, "DF_IX_ARCA_TO", IdPath::kDispatched, "DF_IX_ARCA_TO_START", IdTrace::kDispatched, IdFamily::kInterpolation),
    Row(0x060B, "DF_IX_ARCA_TO_START", IdPath::kDispatched, "DF_IX_ARCA_TO_START", IdTrace::kDispatched, IdFamily::kInterpolation),
    Row(0x060C, "DF_IX_ARCP", IdPath::kDispatched, "DF_IX_ARCP_START", IdTrace::kDispatched, IdFamily::kInterpolation),
    Row(0x060D, "DF_IX_ARCP_START", IdPath::kDispatched, "DF_IX_ARCP_START", IdTrace::kDispatched, IdFamily::kInterpolation),
    Row(0x060E, "DF_IX_ARCP_TO", IdPath::kDispatched, "DF_IX_ARCP_TO_START", IdTrace::kDispatched, IdFamily::kInterpolation),
    Row(0x060F, "DF_IX_ARCP_TO_START", IdPath::kDispatched, "DF_IX_ARCP_TO_START", IdTrace::kDispatched, IdFamily::kInterpolation),
    Row(0x0610, "DF_IX_HELONCE", IdPath::kDispatched, "DF_IX_HELONCE", IdTrace::kDispatched, IdFamily::kInterpolation),
    Row(0x0611, "DF_IX_SPLINE", IdPath::kDispatched, "DF_IX_SPLINE", IdTrace::kDispatched, IdFamily::kInterpolation),
    Row(0x0612, "DF_IX_STOP", IdPath::kDispatched, "DF_IX_STOP", IdTrace::kDispatched, IdFamily::kInterpolation),
    Row(0x0613, "DF_IX_STOP_EMG", IdPath::kDispatched, "DF_IX_STOP_EMG", IdTrace::kDispatched, IdFamily::kInterpolation),
    Row(0x0614, "DF_IX_IS_DONE", IdPath::kDirect, "DF_IX_IS_DONE", IdTrace::kDirect, IdFamily::kInterpolation),
    Row(0x0615, "DF_IX_ARC3P", IdPath::kDispatched, "DF_IX_ARC3P_START", IdTrace::kDispatched, IdFamily::kInterpolation),
    Row(0x0616, "DF_IX_ARC3P_START", IdPath::kDispatched, "DF_IX_ARC3P_START", IdTrace::kDispatched, IdFamily::kInterpolation),
    Row(0x0617, "DF_IX_ARC3P_TO", IdPath::kDispatched, "DF_IX_ARC3P_TO_START", IdTrace::kDispatched, IdFamily::kInterpolation),
    Row(0x0618, "DF_IX_ARC3P_TO_START", IdPath::kDispatched, "DF_IX_ARC3P_TO_START", IdTrace::kDispatched, IdFamily::kInterpolation),
    Row(0x0700, "DF_HM_SET_CONFIG", IdPath::kDispatched, "DF_HM_SET_CONFIG", IdTrace::kDispatched, IdFamily::kHomingOverride),
    Row(0x0701, "DF_HM_GET_CONFIG", IdPath::kDirect, "DF_HM_GET_CONFIG", IdTrace::kDirect, IdFamily::kHomingOverride),
    Row(0x0702, "DF_HM_SET_POSCLRMODE", IdPath::kDispatched, "DF_HM_SET_POSCLRMODE", IdTrace::kDispatched, IdFamily::kHomingOverride),
    Row(0x0703, "DF_HM_GET_POSCLRMODE", IdPath::kDispatched, "DF_HM_GET_POSCLRMODE", IdTrace::kDispatched, IdFamily::kHomingOverride),
    Row(0x0704, "DF_HM_SET_SPEEDPATTERN", IdPath::kDispatched, "DF_HM_SET_SPEEDPATTERN", IdTrace::kDispatched, IdFamily::kHomingOverride),
    Row(0x0705, "DF_HM_GET_SPEEDPATTERN", IdPath::kDirect, "DF_HM_GET_SPEEDPATTERN", IdTrace::kDirect, IdFamily::kHomingOverride),
    Row(0x0706, "DF_HM_MOVE_START", IdPath::kDispatched, "DF_HM_MOVE_START", IdTrace::kDispatched, IdFamily::kHomingOverride),
    Row(0x0707, "DF_HM_MOVE_ALL_START", IdPath::kDispatched, "DF_HM_MOVE_ALL_START", IdTrace::kDispatched, IdFamily::kHomingOverride),
    Row(0x0708, "DF_HM_IS_BUSY", IdPath::kDirect, "DF_HM_IS_BUSY", IdTrace::kDirect, IdFamily::kHomingOverride),
    Row(0x0709, "DF_HM_SET_SUCCESS", IdPath::kDispatched, "DF_HM_SET_SUCCESS", IdTrace::kDispatched, IdFamily::kHomingOverride),
    Row(0x070A, "DF_HM_GET_SUCCESS", IdPath::kDirect, "DF_HM_GET_SUCCESS", IdTrace::kDirect, IdFamily::kHomingOverride),
    Row(0x0801, "DF_OR_SPEED_SET", IdPath::kDispatched, "DF_OR_SPEED_SET", IdTrace::kDispatched, IdFamily::kHomingOverride),
    Row(0x0802, "DF_OR_MOVE", IdPath::kDispatched, "DF_OR_MOVE", IdTrace::kDispatched, IdFamily::kHomingOverride),
    Row(0x0803, "DF_OR_MOVE_TO", IdPath::kDispatched, "DF_OR_MOVE_TO", IdTrace::kDispatched, IdFamily::kHomingOverride),
    Row(0x0901, "DF_LM_START", IdPath::kDispatched, "DF_LM_START", IdTrace::kDispatched, IdFamily::kListed),
    Row(0x0902, "DF_LM_SUSPEND", IdPath::kDispatched, "DF_LM_SUSPEND", IdTrace::kDispatched, IdFamily::kListed),
    Row(0x0903, "DF_LM_RESUME", IdPath::kDispatched, "DF_LM_RESUME", IdTrace::kDispatched, IdFamily::kListed),
    Row(0x0904, "DF_LM_END", IdPath::kDispatched, "DF_LM_END", IdTrace::kDispatched, IdFamily::kListed),
    Row(0x0905, "DF_LM_GET_STATES", IdPath::kDirect, "DF_LM_GET_STATES", IdTrace::kDirect, IdFamily::kListed),
    Row(0x0906, "DF_LM_SET_SEQ_ID", IdPath::kDispatched, "DF_LM_SET_SEQ_ID", IdTrace::kDispatched, IdFamily::kListed),
    Row(0x0907, "DF_LM_GET_SEQ_ID", IdPath::kDirect, "DF_LM_GET_SEQ_ID", IdTrace::kDirect, IdFamily::kListed),
    Row(0x0A00, "DF_ST_SET_COUNT", IdPath::kDispatched, "DF_ST_SET_COUNT", IdTrace::kNone, IdFamily::kStatus),
    Row(0x0A01, "DF_ST_GET_COUNT", IdPath::kDirect, "DF_ST_GET_COUNT", IdTrace::kDirect, IdFamily::kStatus),
    Row(0x0A02, "DF_ST_GET_SPEED", IdPath::kDirect, "DF_ST_GET_SPEED", IdTrace::kDirect, IdFamily::kStatus),
    Row(0x0A03, "DF_ST_GET_TORQUE", IdPath::kDirect, "DF_ST_GET_TORQUE", IdTrace::kDirect, IdFamily::kStatus),
    Row(0x0A04, "DF_ST_SX_READ_MOTION_STATE", IdPath::kDirect, "DF_ST_SX_READ_MOTION_STATE", IdTrace::kDirect, IdFamily::kStatus),
    Row(0x0A05, "DF_ST_IX_READ_MOTION_STATE", IdPath::kDirect, "DF_ST_IX_READ_MOTION_STATE", IdTrace::kDirect, IdFamily::kStatus),
    Row(0x0A06, "DF_ST_READ_MIO_STATUSES", IdPath::kDirect, "DF_ST_READ_MIO_STATUSES", IdTrace::kDirect, IdFamily::kStatus),
    Row(0x0A07, "DF_ST_GET_MOTION_MODE", IdPath::kDirect, "DF_ST_GET_MOTION_MODE", IdTrace::kDirect, IdFamily::kStatus),
    Row(0x0A08, "DF_ST_SX_GET_LAST_ERROR", IdPath::kDirect, "DF_ST_SX_GET_LAST_ERROR", IdTrace::kDirect, IdFamily::kStatus),
    Row(0x0A09, "DF_ST_IX_GET_LAST_ERROR", IdPath::kDirect, "DF_ST_IX_GET_LAST_ERROR", IdTrace::kDirect, IdFamily::kStatus),
    Row(0x0A0A, "DF_ST_SET_MULTI_REV_CNT", IdPath::kDispatched, "DF_ST_SET_MULTI_REV_CNT", IdTrace::kDispatched, IdFamily::kStatus),
    Row(0x0A0B, "DF_ST_GET_MULTI_REV_CNT", IdPath::kDirect, "DF_ST_GET_MULTI_REV_CNT", IdTrace::kDirect, IdFamily::kStatus),
    Row(0x0A0C, "DF_ST_SET_ONE_REV_POS", IdPath::kDispatched, "DF_ST_SET_ONE_REV_POS", IdTrace::kDispatched, IdFamily::kStatus),
    Row(0x0A0D, "DF_ST_GET_ONE_REV_POS", IdPath::kDirect, "DF_ST_GET_ONE_REV_POS", IdTrace::kDirect, IdFamily::kStatus),
    Row(0x0C00, "DF_NETIO_GN_GET_NODE_INFO_TO_DRIVER", IdPath::kDispatched, "DF_NETIO_GN_GET_NODE_INFO_TO_DRIVER", IdTrace::kDispatched, IdFamily::kNodeInfo),
    Row(0x0C01, "DF_NETIO_GN_TOTAL_DIO_CHANNEL", IdPath::kDirect, "DF_NETIO_GN_TOTAL_DIO_CHANNEL", IdTrace::kDirectDotted, IdFamily::kNodeInfo),
    Row(0x0C02, "DF_NETIO_GN_TOTAL_AI_CHANNEL", IdPath::kDirect, "DF_NETIO_GN_TOTAL_AI_CHANNEL", IdTrace::kDirectDotted, IdFamily::kNodeInfo),
    Row(0x0C03, "DF_NETIO_GN_TOTAL_AO_CHANNEL", IdPath::kDirect, "DF_NETIO_GN_TOTAL_AO_CHANNEL", IdTrace::kDirectDotted, IdFamily::kNodeInfo),
    Row(0x0C04, "DF_NETIO_GN_GET_NODE_INFO_TO_USER", IdPath::kDirect, "DF_NETIO_GN_GET_NODE_INFO_TO_USER", IdTrace::kDirectDotted, IdFamily::kNodeInfo),
    Row(0x0D00, "DF_NETIO_DI_GET_LOGIC", IdPath::kDirect, "DF_NETIO_DI_GET_LOGIC", IdTrace::kDirect, IdFamily::kDigitalIo),
    Row(0x0D01, "DF_NETIO_DI_SET_LOGIC", IdPath::kDirect, "DF_NETIO_DI_SET_LOGIC", IdTrace::kDirect, IdFamily::kDigitalIo),
    Row(0x0D02, "DF_NETIO_DI_GET_LOGIC_MULTI", IdPath::kDirect, "DF_NETIO_DI_GET_LOGIC_MULTI", IdTrace::kDirect, IdFamily::kDigitalIo),
    Row(0x0D03, "DF_NETIO_DI_SET_LOGIC_MULTI", IdPath::kDirect, "DF_NETIO_DI_SET_LOGIC_MULTI", IdTrace::kDirect, IdFamily::kDigitalIo),
    Row(0x0D04, "DF_NETIO_DI_GET_ONE", IdPath::kDirect, "DF_NETIO_DI_GET_ONE", IdTrace::kDirect, IdFamily::kDigitalIo),
    Row(0x0D05, "DF_NETIO_DI_GET_MULTI", IdPath::kDirect, "DF_NETIO_DI_GET_MULTI", IdTrace::kDirect, IdFamily::kDigitalIo),
    Row(0x0D06, "DF_NETIO_DO_GET_LOGIC", IdPath::kDirect, "DF_NETIO_DO_GET_LOGIC", IdTrace::kDirect, IdFamily::kDigitalIo),
    Row(0x0D07, "DF_NETIO_DO_SET_LOGIC", IdPath::kDirect, "DF_NETIO_DO_SET_LOGIC", IdTrace::kDirect, IdFamily::kDigitalIo),
    Row(0x0D08, "DF_NETIO_DO_GET_LOGIC_MULTI", IdPath::kDirect, "DF_NETIO_DO_GET_LOGIC_MULTI", IdTrace::kDirect, IdFamily::kDigitalIo),
    Row(0x0D09, "DF_NETIO_DO_SET_LOGIC_MULTI", IdPath::kDirect, "DF_NETIO_DO_SET_LOGIC_MULTI", IdTrace::kDirect, IdFamily::kDigitalIo),
    Row(0x0D0A, "DF_NETIO_DO_PUT_ONE", IdPath::kDispatched, "DF_NETIO_DO_PUT_ONE", IdTrace::kDispatched, IdFamily::kDigitalIo),
    Row(0x0D0B, "DF_NETIO_DO_GET_ONE", IdPath::kDirect, "DF_NETIO_DO_GET_ONE", IdTrace::kDirect, IdFamily::kDigitalIo),
    Row(0x0D0C, "DF_NETIO_DO_PUT_MULTI", IdPath::kDispatched, "DF_NETIO_DO_PUT_MULTI", IdTrace::kDispatched, IdFamily::kDigitalIo),
    Row(0x0D0D, "DF_NETIO_DO_GET_MULTI", IdPath::kDirect, "DF_NETIO_DO_GET_MULTI", IdTrace::kDirect, IdFamily::kDigitalIo),
    Row(0x0D0E, "DF_NETIO_DIO_GET_IOMODE", IdPath::kDirect, "DF_NETIO_DIO_GET_IOMODE", IdTrace::kDirect, IdFamily::kDigitalIo),
    Row(0x0D0F, "DF_NETIO_DIO_SET_IOMODE", IdPath::kDispatched, "DF_NETIO_DIO_SET_IOMODE", IdTrace::kDispatched, IdFamily::kDigitalIo),
    Row(0x0D10, "DF_NETIO_DIO_GET_IOMODE_MULTI", IdPath::kDirect, "DF_NETIO_DIO_GET_IOMODE_MULTI", IdTrace::kDirect, IdFamily::kDigitalIo),
    Row(0x0D11, "DF_NETIO_DIO_SET_IOMODE_MULTI", IdPath::kDispatched, "DF_NETIO_DIO_SET_IOMODE_MULTI", IdTrace::kDispatched, IdFamily::kDigitalIo),
    Row(0x0D12, "DF_NETIO_DIO_GET_LOGIC", IdPath::kDirect, "DF_NETIO_DIO_GET_LOGIC", IdTrace::kDirect, IdFamily::kDigitalIo),
    Row(0x0D13, "DF_NETIO_DIO_SET_LOGIC", IdPath::kDirect, "DF_NETIO_DIO_SET_LOGIC", IdTrace::kDirect, IdFamily::kDigitalIo),
    Row(0x0D14, "DF_NETIO_DIO_GET_LOGIC_MULTI", IdPath::kDirect, "DF_NETIO_DIO_GET_LOGIC_MULTI", IdTrace::kDirect, IdFamily::kDigitalIo),
    Row(0x0D15, "DF_NETIO_DIO_SET_LOGIC_MULTI", IdPath::kDirect, "DF_NETIO_DIO_SET_LOGIC_MULTI", IdTrace::kDirect, IdFamily::kDigitalIo),
    Row(0x0D16, "DF_NETIO_DIO_PUT_ONE", IdPath::kDispatched, "DF_NETIO_DIO_PUT_ONE", IdTrace::kDispatched, IdFamily::kDigitalIo),
    Row(0x0D17, "DF_NETIO_DIO_GET_ONE", IdPath::kDirect, "DF_NETIO_DIO_GET_ONE", IdTrace::kDirect, IdFamily::kDigitalIo),
    Row(0x0D18, "DF_NETIO_DIO_PUT_MULTI", IdPath::kDispatched, "DF_NETIO_DIO_PUT_MULTI", IdTrace::kDispatched, IdFamily::kDigitalIo),
    Row(0x0D19, "DF_NETIO_DIO_GET_MULTI", IdPath::kDirect, "DF_NETIO_DIO_GET_MULTI", IdTrace::kDirect, IdFamily::kDigitalIo),
    Row(0x0E00, "DF_NETIO_AI_SET_VOLT_RANGE_MODE", IdPath::kDirect, "DF_NETIO_AI_SET_VOLT_RANGE_MODE", IdTrace::kDirect, IdFamily::kAnalogIo),
    Row(0x0E01, "DF_NETIO_AI_GET_VOLT_RANGE_MODE", IdPath::kDirect, "DF_NETIO_AI_GET_VOLT_RANGE_MODE", IdTrace::kDirect, IdFamily::kAnalogIo),
    Row(0x0E02, "DF_NETIO_AI_GET_RANGE_DIGIT", IdPath::kDirect, "DF_NETIO_AI_GET_RANGE_DIGIT", IdTrace::kDirect, IdFamily::kAnalogIo),
    Row(0x0E03, "DF_NETIO_AI_GET_DIGIT", IdPath::kDirect, "DF_NETIO_AI_GET_DIGIT", IdTrace::kDirect, IdFamily::kAnalogIo),
    Row(0x0E04, "DF_NETIO_AI_GET_VOLT", IdPath::kDirect, "DF_NETIO_AI_GET_VOLT", IdTrace::kDirect, IdFamily::kAnalogIo),
    Row(0x0E05, "DF_NETIO_AI_GET_CURRENT", IdPath::kDirect, "DF_NETIO_AI_GET_CURRENT", IdTrace::kDirect, IdFamily::kAnalogIo),
    Row(0x0E06, "DF_NETIO_AO_OUT_DIGIT", IdPath::kDispatched, "DF_NETIO_AO_OUT_DIGIT", IdTrace::kDispatched, IdFamily::kAnalogIo),
    Row(0x0E07, "DF_NETIO_AO_OUT_VOLT", IdPath::kDispatched, "DF_NETIO_AO_OUT_VOLT", IdTrace::kDispatched, IdFamily::kAnalogIo),
    Row(0x0E08, "DF_NETIO_AO_OUT_CURRENT", IdPath::kDispatched, "DF_NETIO_AO_OUT_CURRENT", IdTrace::kDispatched, IdFamily::kAnalogIo),
    Row(0x0F01, "DF_NETIO_PM_GN_SET_SERVO_ON", IdPath::kDispatched, "DF_NETIO_PM_GN_SET_SERVO_ON", IdTrace::kDispatched, IdFamily::kPmServoConfigHoming),
    Row(0x0F02, "DF_NETIO_PM_GN_GET_SERVO_ON", IdPath::kDirect, "DF_NETIO_PM_GN_GET_SERVO_ON", IdTrace::kDirectDotted, IdFamily::kPmServoConfigHoming),
    Row(0x0F03, "DF_NETIO_PM_GN_ALARM_RESET", IdPath::kDispatched, "DF_NETIO_PM_GN_ALARM_RESET", IdTrace::kDispatched, IdFamily::kPmServoConfigHoming),
    Row(0x0F04, "DF_NETIO_PM_CFG_SET_MIO_PROPERTY", IdPath::kDispatched, "DF_NETIO_PM_CFG_SET_MIO_PROPERTY", IdTrace::kDispatched, IdFamily::kPmServoConfigHoming),
    Row(0x0F05, "DF_NETIO_PM_CFG_GET_MIO_PROPERTY", IdPath::kDispatched, "DF_NETIO_PM_CFG_GET_MIO_PROPERTY", IdTrace::kDispatched, IdFamily::kPmServoConfigHoming),
    Row(0x0F06, "DF_NETIO_PM_CFG_SET_FILTER", IdPath::kDispatched, "DF_NETIO_PM_CFG_SET_FILTER", IdTrace::kDispatched, IdFamily::kPmServoConfigHoming),
    Row(0x0F07, "DF_NETIO_PM_CFG_GET_FILTER", IdPath::kDispatched, "DF_NETIO_PM_CFG_GET_FILTER", IdTrace::kDispatched, IdFamily::kPmServoConfigHoming),
    Row(0x0F08, "DF_NETIO_PM_CFG_SET_FILTER_AB", IdPath::kDispatched, "DF_NETIO_PM_CFG_SET_FILTER_AB", IdTrace::kDispatched, IdFamily::kPmServoConfigHoming),
    Row(0x0F09, "DF_NETIO_PM_CFG_GET_FILTER_AB", IdPath::kDispatched, "DF_NETIO_PM_CFG_GET_FILTER_AB", IdTrace::kDispatched, IdFamily::kPmServoConfigHoming),
    Row(0x0F0A, "DF_NETIO_PM_CFG_SET_IN_MODE", IdPath::kDispatched, "DF_NETIO_PM_CFG_SET_IN_MODE", IdTrace::kDispatched, IdFamily::kPmServoConfigHoming),
    Row(0x0F0B, "DF_NETIO_PM_CFG_GET_IN_MODE", IdPath::kDispatched, "DF_NETIO_PM_CFG_GET_IN_MODE", IdTrace::kDispatched, IdFamily::kPmServoConfigHoming),
    Row(0x0F0C, "DF_NETIO_PM_CFG_SET_OUT_MODE", IdPath::kDispatched, "DF_NETIO_PM_CFG_SET_OUT_MODE", IdTrace::kDispatched, IdFamily::kPmServoConfigHoming),
    Row(0x0F0D, "DF_NETIO_PM_CFG_GET_OUT_MODE", IdPath::kDispatched, "DF_NETIO_PM_CFG_GET_OUT_MODE", IdTrace::kDispatched, IdFamily::kPmServoConfigHoming),
    Row(0x0F0E, "DF_NETIO_PM_CFG_SET_CTRL_MODE", IdPath::kDispatched, "DF_NETIO_PM_CFG_SET_CTRL_MODE", IdTrace::kDispatched, IdFamily::kPmServoConfigHoming),
    Row(0x0F0F, "DF_NETIO_PM_CFG_GET_CTRL_MODE", IdPath::kDispatched, "DF_NETIO_PM_CFG_GET_CTRL_MODE", IdTrace::kDispatched, IdFamily::kPmServoConfigHoming),
    Row(0x0F10, "DF_NETIO_PM_CFG_SET_IN_OUT_RATIO", IdPath::kDispatched, "DF_NETIO_PM_CFG_SET_IN_OUT_RATIO", IdTrace::kDispatched, IdFamily::kPmServoConfigHoming),
    Row(0x0F11, "DF_NETIO_PM_CFG_GET_IN_OUT_RATIO", IdPath::kDispatched, "DF_NETIO_PM_CFG_GET_IN_OUT_RATIO", IdTrace::kDispatched, IdFamily::kPmServoConfigHoming),
    Row(0x0F12, "DF_NETIO_PM_CFG_SET_UNIT_DIST", IdPath::kDispatched, "DF_NETIO_PM_CFG_SET_UNIT_DIST", IdTrace::kDispatched, IdFamily::kPmServoConfigHoming),
    Row(0x0F13, "DF_NETIO_PM_CFG_GET_UNIT_DIST", IdPath::kDispatched, "DF_NETIO_PM_CFG_GET_UNIT_DIST", IdTrace::kDispatched, IdFamily::kPmServoConfigHoming),
    Row(0x0F14, "DF_NETIO_PM_CFG_SET_UNIT_SPEED", IdPath::kDispatched, "DF_NETIO_PM_CFG_SET_UNIT_SPEED", IdTrace::kDispatched, IdFamily::kPmServoConfigHoming),
    Row(0x0F15, "DF_NETIO_PM_CFG_GET_UNIT_SPEED", IdPath::kDispatched, "DF_NETIO_PM_CFG_GET_UNIT_SPEED", IdTrace::kDispatched, IdFamily::kPmServoConfigHoming),
    Row(0x0F16, "DF_NETIO_PM_CFG_SET_SPEED_RANGE", IdPath::kDispatched, "DF_NETIO_PM_CFG_SET_SPEED_RANGE", IdTrace::kDispatched, IdFamily::kPmServoConfigHoming),
    Row(0x0F17, "DF_NETIO_PM_CFG_GET_SPEED_RANGE", IdPath::kDispatched, "DF_NETIO_PM_CFG_GET_SPEED_RANGE", IdTrace::kDispatched, IdFamily::kPmServoConfigHoming),
    Row(0x0F18, "DF_NETIO_PM_CFG_SET_SPEED_PATTERN", IdPath::kDispatched, "DF_NETIO_PM_CFG_SET_SPEED_PATTERN", IdTrace::kDispatched, IdFamily::kPmServoConfigHoming),
    Row(0x0F19, "DF_NETIO_PM_CFG_GET_SPEED_PATTERN", IdPath::kDispatched, "DF_NETIO_PM_CFG_GET_SPEED_PATTERN", IdTrace::kDispatched, IdFamily::kPmServoConfigHoming),
    Row(0x0F1A, "DF_NETIO_PM_CFG_SET_SOFT_LIMIT", IdPath::kDispatched, "DF_NETIO_PM_CFG_SET_SOFT_LIMIT", IdTrace::kDispatched, IdFamily::kPmServoConfigHoming),
    Row(0x0F1B, "DF_NETIO_PM_CFG_GET_SOFT_LIMIT", IdPath::kDispatched, "DF_NETIO_PM_CFG_GET_SOFT_LIMIT", IdTrace::kDispatched, IdFamily::kPmServoConfigHoming),
    Row(0x0F1C, "DF_NETIO_PM_CFG_SET_RING_CNTR", IdPath::kDispatched, "DF_NETIO_PM_CFG_SET_RING_CNTR", IdTrace::kDispatched, IdFamily::kPmServoConfigHoming),
    Row(0x0F1D, "DF_NETIO_PM_CFG_GET_RING_CNTR", IdPath::kDispatched, "DF_NETIO_PM_CFG_GET_RING_CNTR", IdTrace::kDispatched, IdFamily::kPmServoConfigHoming),
    Row(0x0F1E, "DF_NETIO_PM_CFG_SET_VEL_CORR_RATIO", IdPath::kDispatched, "DF_NETIO_PM_CFG_SET_VEL_CORR_RATIO", IdTrace::kDispatched, IdFamily::kPmServoConfigHoming),
    Row(0x0F1F, "DF_NETIO_PM_CFG_GET_VEL_CORR_RATIO", IdPath::kDispatched, "DF_NETIO_PM_CFG_GET_VEL_CORR_RATIO", IdTrace::kDispatched, IdFamily::kPmServoConfigHoming),
    Row(0x0F20, "DF_NETIO_PM_CFG_SET_SEQ_MODE", IdPath::kDispatched, "DF_NETIO_PM_CFG_SET_SEQ_MODE", IdTrace::kDispatched, IdFamily::kPmServoConfigHoming),
    Row(0x0F21, "DF_NETIO_PM_CFG_GET_SEQ_MODE", IdPath::kDispatched, "DF_NETIO_PM_CFG_GET_SEQ_MODE", IdTrace::kDispatched, IdFamily::kPmServoConfigHoming),
    Row(0x0F22, "DF_NETIO_PM_HOME_SET_CONFIG", IdPath::kDispatched, "DF_NETIO_PM_HOME_SET_CONFIG", IdTrace::kDispatched, IdFamily::kPmServoConfigHoming),
    Row(0x0F23, "DF_NETIO_PM_HOME_GET_CONFIG", IdPath::kDispatched, "DF_NETIO_PM_HOME_GET_CONFIG", IdTrace::kDispatched, IdFamily::kPmServoConfigHoming),
    Row(0x0F24, "DF_NETIO_PM_HOME_SET_POS_CLR_MODE", IdPath::kDispatched, "DF_NETIO_PM_HOME_SET_POS_CLR_MODE", IdTrace::kDispatched, IdFamily::kPmServoConfigHoming),
    Row(0x0F25, "DF_NETIO_PM_HOME_GET_POS_CLR_MODE", IdPath::kDispatched, "DF_NETIO_PM_HOME_GET_POS_CLR_MODE", IdTrace::kDispatched, IdFamily::kPmServoConfigHoming),
    Row(0x0F26, "DF_NETIO_PM_HOME_SET_SPEED_PATTERN", IdPath::kDispatched, "DF_NETIO_PM_HOME_SET_SPEED_PATTERN", IdTrace::kDispatched, IdFamily::kPmServoConfigHoming),
    Row(0x0F27, "DF_NETIO_PM_HOME_GET_SPEED_PATTERN", IdPath::kDispatched, "DF_NETIO_PM_HOME_GET_SPEED_PATTERN", IdTrace::kDispatched, IdFamily::kPmServoConfigHoming),
    Row(0x0F28, "DF_NETIO_PM_HOME_MOVE_START", IdPath::kDispatched, "DF_NETIO_PM_HOME_MOVE_START", IdTrace::kDispatched, IdFamily::kPmServoConfigHoming),
    Row(0x0F29, "DF_NETIO_PM_HOME_MOVE_ALL_START", IdPath::kDispatched, "DF_NETIO_PM_HOME_MOVE_ALL_START", IdTrace::kDispatched, IdFamily::kPmServoConfigHoming),
    Row(0x0F3A, "DF_NETIO_PM_HOME_GET_SUCCESS", IdPath::kDirect, "DF_NETIO_PM_HOME_GET_SUCCESS", IdTrace::kDirect, IdFamily::kPmServoConfigHoming),
    Row(0x0F3B, "DF_NETIO_PM_HOME_SET_SUCCESS", IdPath::kDispatched, "DF_NETIO_PM_HOME_SET_SUCCESS", IdTrace::kDispatched, IdFamily::kPmServoConfigHoming),
    Row(0x0F3C, "DF_NETIO_PM_SX_SET_SPEED_RATIO", IdPath::kDispatched, "DF_NETIO_PM_SX_SET_SPEED_RATIO", IdTrace::kDispatched, IdFamily::kPmMotion),
    Row(0x0F3D, "DF_NETIO_PM_SX_GET_SPEED_RATIO", IdPath::kDispatched, "DF_NETIO_PM_SX_GET_SPEED_RATIO", IdTrace::kDispatched, IdFamily::kPmMotion),
    Row(0x0F3E, "DF_NETIO_PM_SX_MOVE_START", IdPath::kDispatched, "DF_NETIO_PM_SX_MOVE_START", IdTrace::kDispatched, IdFamily::kPmMotion),
    Row(0x0F3F, "DF_NETIO_PM_SX_MOVE_TO_START", IdPath::kDispatched, "DF_NETIO_PM_SX_MOVE_TO_START", IdTrace::kDispatched, IdFamily::kPmMotion),
    Row(0x0F40, "DF_NETIO_PM_SX_VMOVE_START", IdPath::kDispatched, "DF_NETIO_PM_SX_VMOVE_START", IdTrace::kDispatched, IdFamily::kPmMotion),
    Row(0x0F41, "DF_NETIO_PM_SX_STOP", IdPath::kDispatched, "DF_NETIO_PM_SX_STOP", IdTrace::kDispatched, IdFamily::kPmMotion),
    Row(0x0F42, "DF_NETIO_PM_SX_STOP_EMG", IdPath::kDispatched, "DF_NETIO_PM_SX_STOP_EMG", IdTrace::kDispatched, IdFamily::kPmMotion),
    Row(0x0F43, "DF_NETIO_PM_SX_IS_DONE", IdPath::kDirect, "DF_NETIO_PM_SX_IS_DONE", IdTrace::kDirect, IdFamily::kPmMotion),
    Row(0x0F44, "DF_NETIO_PM_SX_GET_TARGET_POS", IdPath::kDispatched, "DF_NETIO_PM_SX_GET_TARGET_POS", IdTrace::kDispatched, IdFamily::kPmMotion),
    Row(0x0F45, "DF_NETIO_PM_SX_SET_OPT_INI_SPEED", IdPath::kDispatched, "DF_NETIO_PM_SX_SET_OPT_INI_SPEED", IdTrace::kDispatched, IdFamily::kPmMotion),
    Row(0x0F46, "DF_NETIO_PM_SX_GET_OPT_INI_SPEED", IdPath::kDispatched, "DF_NETIO_PM_SX_GET_OPT_INI_SPEED", IdTrace::kDispatched, IdFamily::kPmMotion),
    Row(0x0F47, "DF_NETIO_PM_SX_SET_OPT_RDP_OFFSET", IdPath::kDispatched, "DF_NETIO_PM_SX_SET_OPT_RDP_OFFSET", IdTrace::kDispatched, IdFamily::kPmMotion),
    Row(0x0F48, "DF_NETIO_PM_SX_GET_OPT_RDP_OFFSET", IdPath::kDispatched, "DF_NETIO_PM_SX_GET_OPT_RDP_OFFSET", IdTrace::kDispatched, IdFamily::kPmMotion),
    Row(0x0F49, "DF_NETIO_PM_SX_SET_CORRECTION", IdPath::kDispatched, "DF_NETIO_PM_SX_SET_CORRECTION", IdTrace::kDispatched, IdFamily::kPmMotion),
    Row(0x0F4A, "DF_NETIO_PM_SX_GET_CORRECTION", IdPath::kDispatched, "DF_NETIO_PM_SX_GET_CORRECTION", IdTrace::kDispatched, IdFamily::kPmMotion),
    Row(0x0F4B, "DF_NETIO_PM_SX_SET_OPT_SYNC_MODE", IdPath::kDispatched, "DF_NETIO_PM_SX_SET_OPT_SYNC_MODE", IdTrace::kDispatched, IdFamily::kPmMotion),
    Row(0x0F4C, "DF_NETIO_PM_SX_GET_OPT_SYNC_MODE", IdPath::kDispatched, "DF_NETIO_PM_SX_GET_OPT_SYNC_MODE", IdTrace::kDispatched, IdFamily::kPmMotion),
    Row(0x0F4D, "DF_NETIO_PM_SX_SET_OPT_SYNC_OUT", IdPath::kDispatched, "DF_NETIO_PM_SX_SET_OPT_SYNC_OUT", IdTrace::kDispatched, IdFamily::kPmMotion),
    Row(0x0F4E, "DF_NETIO_PM_SX_GET_OPT_SYNC_OUT", IdPath::kDispatched, "DF_NETIO_PM_SX_GET_OPT_SYNC_OUT", IdTrace::kDispatched, IdFamily::kPmMotion),
    Row(0x0F4F, "DF_NETIO_PM_MX_MOVE_START", IdPath::kDispatched, "DF_NETIO_PM_MX_MOVE_START", IdTrace::kDispatched, IdFamily::kPmMotion),
    Row(0x0F50, "DF_NETIO_PM_MX_MOVE_TO_START", IdPath::kDispatched, "DF_NETIO_PM_MX_MOVE_TO_START", IdTrace::kDispatched, IdFamily::kPmMotion),
    Row(0x0F51, "DF_NETIO_PM_MX_VMOVE_START", IdPath::kDispatched, "DF_NETIO_PM_MX_VMOVE_START", IdTrace::kDispatched, IdFamily::kPmMotion),
    Row(0x0F52, "DF_NETIO_PM_MX_STOP", IdPath::kDispatched, "DF_NETIO_PM_MX_STOP", IdTrace::kDispatched, IdFamily::kPmMotion),
    Row(0x0F53, "DF_NETIO_PM_MX_STOP_EMG", IdPath::kDispatched, "DF_NETIO_PM_MX_STOP_EMG", IdTrace::kDispatched, IdFamily::kPmMotion),
    Row(0x0F54, "DF_NETIO_PM_IX_MAP_AXES", IdPath::kDispatched, "DF_NETIO_PM_IX_MAP_AXES", IdTrace::kDispatched, IdFamily::kPmInterpolation),
    Row(0x0F55, "DF_NETIO_PM_IX_UNMAP_AXES", IdPath::kDispatched, "DF_NETIO_PM_IX_UNMAP_AXES", IdTrace::kDispatched, IdFamily::kPmInterpolation),
    Row(0x0F56, "DF_NETIO_PM_IX_SET_VEL_CORR_MODE", IdPath::kDispatched, "DF_NETIO_PM_IX_SET_VEL_CORR_MODE", IdTrace::kDispatched, IdFamily::kPmInterpolation),
    Row(0x0F57, "DF_NETIO_PM_IX_GET_VEL_CORR_MODE", IdPath::kDispatched, "DF_NETIO_PM_IX_GET_VEL_CORR_MODE", IdTrace::kDispatched, IdFamily::kPmInterpolation),
    Row(0x0F58, "DF_NETIO_PM_IX_SET_SPEED_PATTERN", IdPath::kDispatched, "DF_NETIO_PM_IX_SET_SPEED_PATTERN", IdTrace::kDispatched, IdFamily::kPmInterpolation),
    Row(0x0F59, "DF_NETIO_PM_IX_GET_SPEED_PATTERN", IdPath::kDispatched, "DF_NETIO_PM_IX_GET_SPEED_PATTERN", IdTrace::kDispatched, IdFamily::kPmInterpolation),
    Row(0x0F5A, "DF_NETIO_PM_IX_LINE_START", IdPath::kDispatched, "DF_NETIO_PM_IX_LINE_START", IdTrace::kDispatched, IdFamily::kPmInterpolation),
    Row(0x0F5B, "DF_NETIO_PM_IX_LINE_TO_START", IdPath::kDispatched, "DF_NETIO_PM_IX_LINE_TO_START", IdTrace::kDispatched, IdFamily::kPmInterpolation),
    Row(0x0F5C, "DF_NETIO_PM_IX_ARCA_START", IdPath::kDispatched, "DF_NETIO_PM_IX_ARCA_START", IdTrace::kDispatched, IdFamily::kPmInterpolation),
    Row(0x0F5D, "DF_NETIO_PM_IX_ARCA_TO_START", IdPath::kDispatched, "DF_NETIO_PM_IX_ARCA_TO_START", IdTrace::kDispatched, IdFamily::kPmInterpolation),
    Row(0x0F5E, "DF_NETIO_PM_IX_ARCP_START", IdPath::kDispatched, "DF_NETIO_PM_IX_ARCP_START", IdTrace::kDispatched, IdFamily::kPmInterpolation),
    Row(0x0F5F, "DF_NETIO_PM_IX_ARCP_TO_START", IdPath::kDispatched, "DF_NETIO_PM_IX_ARCP_TO_START", IdTrace::kDispatched, IdFamily::kPmInterpolation),
    Row(0x0F60, "DF_NETIO_PM_IX_ARC3P_START", IdPath::kDispatched, "DF_NETIO_PM_IX_ARC3P_START", IdTrace::kDispatched, IdFamily::kPmInterpolation),
    Row(0x0F61, "DF_NETIO_PM_IX_ARC3P_TO_START", IdPath::kDispatched, "DF_NETIO_PM_IX_ARC3P_TO_START", IdTrace::kDispatched, IdFamily::kPmInterpolation),
    Row(0x0F62, "DF_NETIO_PM_IX_STOP", IdPath::kDispatched, "DF_NETIO_PM_IX_STOP", IdTrace::kDispatched, IdFamily::kPmInterpolation),
    Row(0x0F63, "DF_NETIO_PM_IX_STOP_EMG", IdPath::kDispatched, "DF_NETIO_PM_IX_STOP_EMG", IdTrace::kDispatched, IdFamily::kPmInterpolation),
    Row(0x0F64, "DF_NETIO_PM_OVERRIDE_SPEED_SET", IdPath::kDispatched, "DF_NETIO_PM_OVERRIDE_SPEED_SET", IdTrace::kDispatched, IdFamily::kPmStatus),
    Row(0x0F65, "DF_NETIO_PM_OVERRIDE_SPEED_SET_ALL", IdPath::kDispatched, "DF_NETIO_PM_OVERRIDE_SPEED_SET_ALL", IdTrace::kDispatched, IdFamily::kPmStatus),
    Row(0x0F66, "DF_NETIO_PM_OVERRIDE_MOVE", IdPath::kDispatched, "DF_NETIO_PM_OVERRIDE_MOVE", IdTrace::kDispatched, IdFamily::kPmStatus),
    Row(0x0F67, "DF_NETIO_PM_OVERRIDE_MOVE_TO", IdPath::kDispatched, "DF_NETIO_PM_OVERRIDE_MOVE_TO", IdTrace::kDispatched, IdFamily::kPmStatus),
    Row(0x0F68, "DF_NETIO_PM_ST_SET_COUNT", IdPath::kDispatched, "DF_NETIO_PM_ST_SET_COUNT", IdTrace::kNone, IdFamily::kPmStatus),
    Row(0x0F69, "DF_NETIO_PM_ST_GET_COUNT", IdPath::kDirect, "DF_NETIO_PM_ST_GET_COUNT", IdTrace::kDirect, IdFamily::kPmStatus),
    Row(0x0F6A, "DF_NETIO_PM_ST_SET_POSITION", IdPath::kDispatched, "DF_NETIO_PM_ST_SET_POSITION", IdTrace::kNone, IdFamily::kPmStatus),
    Row(0x0F6B, "DF_NETIO_PM_ST_GET_POSITION", IdPath::kDirect, "DF_NETIO_PM_ST_GET_POSITION", IdTrace::kDirect, IdFamily::kPmStatus),
    Row(0x0F6C, "DF_NETIO_PM_ST_GET_SPEED", IdPath::kDirect, "DF_NETIO_PM_ST_GET_SPEED", IdTrace::kDirect, IdFamily::kPmStatus),
    Row(0x0F6D, "DF_NETIO_PM_ST_READ_MOTION_STATE", IdPath::kDirect, "DF_NETIO_PM_ST_READ_MOTION_STATE", IdTrace::kDirect, IdFamily::kPmStatus),
    Row(0x0F6E, "DF_NETIO_PM_ST_READ_MIO_STATUS", IdPath::kDirect, "DF_NETIO_PM_ST_READ_MIO_STATUS", IdTrace::kDirect, IdFamily::kPmStatus),
    Row(0x0F6F, "DF_NETIO_PM_LTC_IS_LATCHED", IdPath::kDispatched, "DF_NETIO_PM_LTC_IS_LATCHED", IdTrace::kDispatched, IdFamily::kPmStatus),
    Row(0x0F70, "DF_NETIO_PM_LTC_READ_LATCH", IdPath::kDispatched, "DF_NETIO_PM_LTC_READ_LATCH", IdTrace::kDispatched, IdFamily::kPmStatus),
    Row(0x1001, "DF_AV_FW_GET_SYSTEM_STATE", IdPath::kDispatched, "DF_AV_FW_GET_SYSTEM_STATE", IdTrace::kDispatched, IdFamily::kBoardService),
    Row(0x1002, "DF_AV_FW_DN_FRAME", IdPath::kDispatched, "DF_AV_FW_DN_FRAME", IdTrace::kDispatched, IdFamily::kBoardService),
    Row(0x1003, "DF_AV_FW_DN_FRAME_VERIFY", IdPath::kDispatched, "DF_AV_FW_DN_FRAME_VERIFY", IdTrace::kDispatched, IdFamily::kBoardService),
    Row(0x1004, "DF_AV_FW_SYSTEM_RESET", IdPath::kDirect, "DF_AV_FW_SYSTEM_RESET", IdTrace::kDirect, IdFamily::kBoardService),
    Row(0x1005, "DF_AV_FW_SET_FWU_BIT", IdPath::kDirect, "DF_AV_FW_SET_FWU_BIT", IdTrace::kDirect, IdFamily::kBoardService),
    Row(0x1006, "DF_AV_FW_GET_FWU_BIT", IdPath::kDirect, "DF_AV_FW_GET_FWU_BIT", IdTrace::kDirect, IdFamily::kBoardService),
    Row(0x1007, "DF_AV_FW_SET_BOOTFLAG", IdPath::kDirect, "DF_AV_FW_SET_BOOTFLAG", IdTrace::kDirect, IdFamily::kBoardService),
    Row(0x1008, "DF_AV_FW_GET_BOOTFLAG", IdPath::kDirect, "DF_AV_FW_GET_BOOTFLAG", IdTrace::kDirect, IdFamily::kBoardService),
    Row(0x1009, "DF_AV_FW_UPDATE_MODE", IdPath::kDispatched, "DF_AV_FW_UPDATE_MODE", IdTrace::kDispatched, IdFamily::kBoardService),
    Row(0x100A, "DF_AV_FW_GET_VER", IdPath::kDispatched, "DF_AV_FW_GET_VER", IdTrace::kDispatched, IdFamily::kBoardService),
    Row(0x100B, "DF_AV_QB_NODECFG_READ", IdPath::kDispatched, "DF_AV_QB_NODECFG_READ", IdTrace::kDispatched, IdFamily::kBoardService),
    Row(0x100C, "DF_AV_QB_NODECFG_WRITE", IdPath::kDispatched, "DF_AV_QB_NODECFG_WRITE", IdTrace::kDispatched, IdFamily::kBoardService),
    Row(0x100D, "DF_AV_SET_RTS_ENABLE", IdPath::kDirect, "DF_AV_SET_RTS_ENABLE", IdTrace::kDirectRts, IdFamily::kRealTimeStatus),
    Row(0x100E, "DF_AV_GET_RTS_ENABLE", IdPath::kDirect, "DF_AV_GET_RTS_ENABLE", IdTrace::kDirectRts, IdFamily::kRealTimeStatus),
    Row(0x100F, "DF_AV_SET_RTS_MODE", IdPath::kDirect, "DF_AV_SET_RTS_MODE", IdTrace::kDirectRts, IdFamily::kRealTimeStatus),
    Row(0x1010, "DF_AV_GET_RTS_MODE", IdPath::kDirect, "DF_AV_GET_RTS_MODE", IdTrace::kDirectRts, IdFamily::kRealTimeStatus),
    Row(0x1011, "DF_AV_GET_RTS_MEMPTR", IdPath::kDirect, "DF_AV_GET_RTS_MEMPTR", IdTrace::kDirectRts, IdFamily::kRealTimeStatus),
    Row(0x1012, "DF_AV_SET_RTS_UPDATE_INTERVAL", IdPath::kDirect, "DF_AV_SET_RTS_UPDATE_INTERVAL", IdTrace::kDirectRts, IdFamily::kRealTimeStatus),
    Row(0x1013, "DF_AV_GET_RTS_UPDATE_INTERVAL", IdPath::kDirect, "DF_AV_GET_RTS_UPDATE_INTERVAL", IdTrace::kDirectRts, IdFamily::kRealTimeStatus),
    Row(0x1014, "DF_AV_SET_CMDACKMODE", IdPath::kDispatched, "DF_AV_SET_CMDACKMODE", IdTrace::kDispatched, IdFamily::kBoardService),
    Row(0x1015, "DF_AV_GET_CMDACKMODE", IdPath::kDispatched, "DF_AV_GET_CMDACKMODE", IdTrace::kDispatched, IdFamily::kBoardService),
    Row(0x1016, "DF_AV_DEVICEID_READ", IdPath::kDispatched, "DF_AV_DEVICEID_READ", IdTrace::kDispatched, IdFamily::kBoardService),
    Row(0x1101, "DF_SERVO_PARAM_READ", IdPath::kDispatched, "DF_SERVO_PARAM_READ", IdTrace::kDispatched, IdFamily::kBoardService),
    Row(0x1102, "DF_SERVO_PARAM_WRITE", IdPath::kDispatched, "DF_SERVO_PARAM_WRITE", IdTrace::kDispatched, IdFamily::kBoardService),
    Row(0x1103, "DF_SERVO_PARAM_SET", IdPath::kDispatched, "DF_SERVO_PARAM_SET", IdTrace::kDispatched, IdFamily::kBoardService),
    Row(0x1104, "DF_SERVO_PARAM_VALIDATE", IdPath::kDispatched, "DF_SERVO_PARAM_VALIDATE", IdTrace::kDispatched, IdFamily::kBoardService),
    Row(0x1201, "DF_LTC_SET_CONFIG", IdPath::kDispatched, "DF_LTC_SET_CONFIG", IdTrace::kNoBlank, IdFamily::kExtensions),
    Row(0x1202, "DF_LTC_GET_CONFIG", IdPath::kDispatched, "DF_LTC_GET_CONFIG", IdTrace::kNoBlank, IdFamily::kExtensions),
    Row(0x1203, "DF_LTC_IS_LATCHED", IdPath::kDispatched, "DF_LTC_IS_LATCHED", IdTrace::kNoBlank, IdFamily::kExtensions),
    Row(0x1204, "DF_LTC_READ_LATCH", IdPath::kDispatched, "DF_LTC_READ_LATCH", IdTrace::kNoBlank, IdFamily::kExtensions),
    Row(0x1301, "DF_GN_SET_ABS_MODE", IdPath::kDispatched, "DF_GN_SET_ABS_MODE", IdTrace::kDispatched, IdFamily::kExtensions),
    Row(0x1302, "DF_GN_GET_ABS_MODE", IdPath::kDispatched, "DF_GN_GET_ABS_MODE", IdTrace::kDispatched, IdFamily::kExtensions),
    Row(0x1303, "DF_GN_ABS_UPDATE", IdPath::kDispatched, "DF_GN_ABS_UPDATE", IdTrace::kDispatched, IdFamily::kExtensions),
    Row(0x1304, "DF_GN_SET_ABS_HOME", IdPath::kDispatched, "DF_GN_SET_ABS_HOME", IdTrace::kDispatched, IdFamily::kExtensions),
    Row(0x1305, "DF_CFG_SET_RING_CNTR", IdPath::kDispatched, "DF_CFG_SET_RING_CNTR", IdTrace::kDispatched, IdFamily::kExtensions),
    Row(0x1306, "DF_CFG_GET_RING_CNTR", IdPath::kDispatched, "DF_CFG_GET_RING_CNTR", IdTrace::kDispatched, IdFamily::kExtensions),
    Row(0x1401, "DF_MS_REGISTER_SLAVE", IdPath::kDispatched, "DF_MS_REGISTER_SLAVE", IdTrace::kDispatched, IdFamily::kExtensions),
    Row(0x1402, "DF_MS_UNREGISTER_SLAVE", IdPath::kDispatched, "DF_MS_UNREGISTER_SLAVE", IdTrace::kDispatched, IdFamily::kExtensions),
    Row(0x1403, "DF_MS_GET_MASTER_AXIS", IdPath::kDispatched, "DF_MS_GET_MASTER_AXIS", IdTrace::kDispatched, IdFamily::kExtensions),
    Row(0x1501, "DF_CFG_SET_ROTATE_AXIS", IdPath::kDispatched, "DF_CFG_SET_ROTATE_AXIS", IdTrace::kDispatched, IdFamily::kExtensions),
    Row(0x1502, "DF_CFG_GET_ROTATE_AXIS_INFO", IdPath::kDispatched, "DF_CFG_GET_ROTATE_AXIS_INFO", IdTrace::kDispatched, IdFamily::kExtensions),
    Row(0x1503, "DF_SX_RMOVE", IdPath::kDispatched, "DF_SX_RMOVE_START", IdTrace::kDispatched, IdFamily::kExtensions),
    Row(0x1504, "DF_SX_RMOVE_START", IdPath::kDispatched, "DF_SX_RMOVE_START", IdTrace::kDispatched, IdFamily::kExtensions),
    Row(0x1505, "DF_SX_RMOVE_TO", IdPath::kDispatched, "DF_SX_RMOVE_TO_START", IdTrace::kDispatched, IdFamily::kExtensions),
    Row(0x1506, "DF_SX_RMOVE_TO_START", IdPath::kDispatched, "DF_SX_RMOVE_TO_START", IdTrace::kDispatched, IdFamily::kExtensions),
    Row(0x1507, "DF_SX_RSEARCH", IdPath::kDispatched, "DF_SX_RSEARCH_START", IdTrace::kDispatched, IdFamily::kExtensions),
    Row(0x1508, "DF_SX_RSEARCH_START", IdPath::kDispatched, "DF_SX_RSEARCH_START", IdTrace::kDispatched, IdFamily::kExtensions),
};

// The count pins the table's size. JoinedTable takes its length from kIdTable, so adding or
// removing a row needs only this number changed with it.
static_assert(std::size(kIdTable) == 301, "the driver knows 301 function ids");

// Checks two rules at compile time. First, every row whose listed layout is queueable took the
// kListed path. Second, the number of such rows equals the number of entries in DF_LISTED_IDS. For
// example, with 3 entries in DF_LISTED_IDS but only 2 queueable rows, because one listed id has no
// row here, the counts differ and the result is false.
constexpr bool EveryQueueableIdIsDispatched() {
    // Counts the rows that Row turned into listed ones, for the comparison at the end.
    size_t queueable = 0;
    for (const IdEntry& entry : kIdTable) {
        if (entry.listed.queueable) {
            // A queueable row still on kDirect ends the check at once, since Row only converts
            // kDispatched rows.
            if (entry.path != IdPath::kListed) return false;
            ++queueable;
        }
    }
    // The second count comes from expanding DF_LISTED_IDS itself, so an entry added there without
    // a matching queueable row makes the two counts differ.
    size_t listed = 0;
// The helper ignores all five fields of an entry and adds one per entry. The #undef below keeps
// the name from reaching later code.
#define TROVAN_COUNT_LISTED(id, words, address, seq, name) ++listed;
    DF_LISTED_IDS(TROVAN_COUNT_LISTED)
#undef TROVAN_COUNT_LISTED
    return queueable == listed;
}
// A false result is a build error, not a runtime refusal, so a driver whose table disagrees with
// DF_LISTED_IDS is never built.
static_assert(EveryQueueableIdIsDispatched(), "a queueable id is an id of the table, and dispatched");

// One slot, and slot 1 is a caller block the driver reads, of a fixed kListedBlockSize bytes. Mem
// leaves the size slot, clamp and bound at 0, so the length never depends on another slot of the
// request. ListedItemShape hands this shape out by reference.
constexpr RequestShape kListedItemShape = Shape(1, {Mem(1, kRead, kListedBlockSize)});

}  // namespace

namespace {

// The rows are wrapped in a struct so JoinFamilies can build and return them as one value and
// Table can keep that value in a single static. The array's length always equals kIdTable's.
struct JoinedTable {
    // A writable copy of kIdTable, needed because joining fills in handler, shape and precheck,
    // which the constexpr table cannot take.
    IdEntry rows[std::size(kIdTable)];
};

// Binary search over the writable rows, used only while joining. For example, id 0x0203 has no
// row: lower_bound stops at 0x0204, whose id differs, so the result is null and the binding is
// reported as not an id.
IdEntry* FindRow(JoinedTable& table, uint32_t id) {
    IdEntry* it = std::lower_bound(std::begin(table.rows), std::end(table.rows), id,
                                   [](const IdEntry& e, uint32_t v) { return e.id < v; });
    // Both tests are needed. lower_bound returns the first row whose id is not below the key,
    // which is the end for any id above 0x1508, or the next larger id when the key falls in a gap.
    return (it != std::end(table.rows) && it->id == id) ? it : nullptr;
}

// Runs once, from Table. It starts from a copy of kIdTable, so the constexpr table itself is never
// written. It then walks kHandlerFamilies in order and joins each binding to the row with the same
// id. A row that no binding reaches keeps no handler and is later refused as an id without a
// handler.
JoinedTable JoinFamilies() {
    // Value-initialized before the copy, so the struct holds no indeterminate bytes even for a
    // moment.
    JoinedTable table{};
    std::copy(std::begin(kIdTable), std::end(kIdTable), std::begin(table.rows));
    // Family order matters only for an id bound twice: the first binding fills the row, and any
    // later one for the same id hits the check below.
    for (const IdBindings& family : kHandlerFamilies) {
        for (size_t i = 0; i < family.count; ++i) {
            // Bindings are read through first and count, so a family may come from a std::array or
            // from a plain array.
            const IdBinding& binding = family.first[i];
            // Each binding is searched on its own, so bindings within a family need not be in id
            // order. Only kIdTable has to be sorted.
            IdEntry* row = FindRow(table, binding.id);
            // Two cases are told apart: no row for the id, or a row that an earlier binding has
            // already filled. Either one bug-checks, with the id in the message.
            if (row == nullptr || row->handler != nullptr) {
                // std::to_string prints the id in decimal, so id 0x0A01 appears in the message as
                // 2561.
                kx::BugCheck(kx::BugCheckCode::InvalidState,
                             "handler binding for id " + std::to_string(binding.id) +
                                 (row == nullptr ? ", which is not an id" : ", which already has a handler"));
                // Should BugCheck return, the row is left as it was and joining goes on with the
                // next binding.
                continue;
            }
            // Handler, shape and precheck are copied together, so a row's shape and pre-capture
            // check always come from the same binding as its handler. For example, DF_ST_GET_COUNT
            // gets WDMKORD_ApiStGetCount together with Query(Shape(3, {Mem(3, kWrite, 4)})).
            row->handler = binding.handler;
            row->shape = binding.shape;
            row->precheck = binding.precheck;
        }
    }
    // Returned by value, and kept only as Table's static.
    return table;
}

// Every other lookup in this file reaches the joined rows only through this function.
const JoinedTable& Table() {
    // The static is built on the first call, so joining and any bug check happen at the first use
    // of IdTableBegin, IdTableEnd or FindId, not at load. Every later call returns the same rows.
    static const JoinedTable table = JoinFamilies();
    return table;
}

}  // namespace

// Start of the 301 joined rows, in ascending id order. The pointer stays valid because the rows
// live in Table's static.
const IdEntry* IdTableBegin() { return std::begin(Table().rows); }
// One past the last joined row, paired with IdTableBegin for iteration.
const IdEntry* IdTableEnd() { return std::end(Table().rows); }

// The same binary search as FindRow, run over the joined rows and read-only. For example,
// FindId(0x0A01) returns DF_ST_GET_COUNT's row with its bound handler. FindId(0x0A0E) lands on
// 0x0C00, the next id, and returns null. A row that is found can still have no handler if no
// family bound it.
const IdEntry* FindId(uint32_t id) {
    // Each call goes through Table(); after the first use this only returns the static rows.
    const IdEntry* begin = IdTableBegin();
    const IdEntry* end = IdTableEnd();
    // The comparison takes the row first and the key second, as lower_bound requires, and orders
    // by id alone.
    const IdEntry* it = std::lower_bound(begin, end, id, [](const IdEntry& e, uint32_t v) { return e.id < v; });
    return (it != end && it->id == id) ? it : nullptr;
}

// The shape has static storage, so the returned reference stays valid for the program's lifetime.
const RequestShape& ListedItemShape() { return kListedItemShape; }

}  // namespace vexa
