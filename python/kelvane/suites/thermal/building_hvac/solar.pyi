"""
Sun position and irradiance on building surfaces (load-estimation grade): altitude and azimuth in local solar time, total irradiance on tilted surfaces, and the angular SHGC of windows. Angles in degrees, irradiance W/m².
"""



def solar_position(lat: float, day: int, hour: float) -> tuple[float, float]:
    """
    Sun (altitude, azimuth) in degrees (azimuth from north, clockwise; altitude negative at night) at latitude lat (degrees), day of the year and local solar time hour (12.0 = noon).
    """

def tilted_irradiance(lat: float, day: int, hour: float, az_surface: float | str | bytes | bytearray, tilt: float, ghi: float) -> float:
    """
    Total irradiance on a surface facing az_surface (degrees from north, or 'N', 'E', 'S', 'W') tilted tilt degrees, from global horizontal irradiance ghi (W/m²), W/m²; 0 at night.
    """

def shgc_corrected(shgc: float, incidence_angle: float) -> float:
    """
    Effective solar heat-gain coefficient (0..1) of a window with normal-incidence shgc at incidence_angle degrees.
    """

__all__: list[str] = ['solar_position', 'tilted_irradiance', 'shgc_corrected']
