"""Room air states, the comfort index of an office and the sun's position over a summer day."""
from kelvane.core import psychrometrics
from kelvane.core.psychrometrics import PsychrometricState
from kelvane.suites.thermal.building_hvac.solar import shgc_corrected, solar_position, tilted_irradiance

room: PsychrometricState = psychrometrics.from_db_rh(24.0, 0.5)
supply: PsychrometricState = psychrometrics.from_db_wb(14.0, 12.5)
dew: float = psychrometrics.dew_point(room.T_db, room.rh)
sensible_share = (room.h - psychrometrics.enthalpy(supply.T_db, room.w)) / (room.h - supply.h)
print(f"room h {room.h:.1f} kJ/kg, dew point {dew:.1f} °C, sensible share {sensible_share:.2f}")

comfort: dict[str, float] = psychrometrics.pmv_ppd(room.T_db, 25.0, 0.1, room.rh, 1.2, 0.5)
print(f"PMV {comfort['pmv']:+.2f}, PPD {comfort['ppd']:.1f} %")

latitude = 31.2
day = 172
for hour in [8.0, 12.0, 16.0]:
    altitude, azimuth = solar_position(latitude, day, hour)
    south_wall: float = tilted_irradiance(latitude, day, hour, "S", 90.0, 800.0)
    print(f"{hour:4.1f} h: altitude {altitude:5.1f}°, azimuth {azimuth:6.1f}°, south wall {south_wall:5.0f} W/m², "
          f"SHGC {shgc_corrected(0.6, 90.0 - altitude):.2f}")
